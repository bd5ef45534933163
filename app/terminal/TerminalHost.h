#pragma once

// The terminal front end's host: builds the session's dependencies around
// the real engine (the composition root of this front end), owns the field,
// the candidate window, the context reader and the commit observer, and
// presses keys: each keystroke's events go to the session of the field, and
// the keys it does not consume go to the field itself. Main loop only.
//
// Quitting is the host's call too: Ctrl-C, or Escape twice in a row with
// nothing to cancel (an Escape that cancels a composition does not count),
// the second within a second of the first on the loop's clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/terminal/EngineData.h"
#include "app/terminal/Keystroke.h"
#include "app/terminal/TerminalCandidateRenderer.h"
#include "app/terminal/TerminalCommitObserver.h"
#include "app/terminal/TerminalContextReader.h"
#include "app/terminal/TerminalTextClient.h"
#include "core/engine/ConversionCandidateEngine.h"
#include "core/llm/LLMCompletionCoordinator.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LLMPolishCoordinator.h"
#include "core/llm/PolishStyleStore.h"
#include "core/session/InputSession.h"
#include "core/session/InputSessionCache.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::terminal {

class TerminalHost {
 public:
  struct Press {
    bool consumed = false;  // the session took the key-down event
    bool passed = false;    // a key-down event went on to the field
    bool quit = false;      // the key asks the front end to quit
    bool quitArmed = false;  // an Escape that a second one soon after turns into a quit
  };

  // How the model coordination keeps time: the steady clock, or a manual
  // clock that settleModels() moves, so a key script runs without waiting
  // and gives the same transcript every time.
  enum class ModelTime { live, scripted };

  // How soon the second Escape must follow the first.
  static constexpr runtime::Clock::Duration kQuitEscapeWindow = std::chrono::seconds(1);
  // What the status line says after the first one.
  static constexpr std::string_view kQuitArmedNotice = "1 秒内再按 Esc 退出";

  // The session is made for the field and attached at once.
  TerminalHost(const EngineData& data, runtime::MainLoop& loop,
               ModelTime modelTime = ModelTime::live);
  // Ends the session when end() was not called.
  ~TerminalHost();
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // A quit key is not handed to the session.
  Press press(const Keystroke& key);
  // The field closes: the composition is committed as it stands, the
  // observer is told. Once only.
  void end();

  TerminalTextClient& field() noexcept { return *field_; }
  TerminalCandidateRenderer& window() noexcept { return *window_; }
  TerminalCommitObserver& observer() noexcept { return *observer_; }
  InputSession& session() noexcept { return *session_; }
  LLMCorrectionCoordinator& correction() noexcept { return *correction_; }
  LLMPolishCoordinator& polish() noexcept { return *polish_; }
  LLMCompletionCoordinator& completion() noexcept { return *completion_; }

  // With scripted model time: lets every model request the session started
  // (corrections, then the polish and completion they settle into) run to
  // its end, its events delivered on the loop. Nothing with live time.
  void settleModels();

 private:
  static bool isQuitKey(const Keystroke& key);

  std::shared_ptr<TerminalTextClient> field_;
  std::shared_ptr<TerminalCandidateRenderer> window_;
  std::shared_ptr<TerminalContextReader> context_;
  std::shared_ptr<TerminalCommitObserver> observer_;
  runtime::MainLoop& loop_;
  std::unique_ptr<runtime::ManualClock> scriptedClock_;
  // The user's polish styles; the selected one is the polish row's.
  PolishStyleStore styles_;
  // Outlives the sessions, which call it until they end.
  std::shared_ptr<LLMCorrectionCoordinator> correction_;
  std::shared_ptr<LLMPolishCoordinator> polish_;
  std::shared_ptr<LLMCompletionCoordinator> completion_;
  InputSessionCache sessions_;
  std::shared_ptr<InputSession> session_;
  // When the last Escape that reached the field with nothing composed came.
  std::optional<runtime::Clock::Instant> armedEscape_;
  bool ended_ = false;
};

}  // namespace brevanto::terminal
