#pragma once

// The terminal front end's host over the composition root: owns the two
// fields, the candidate window, the context reader and the commit observer
// it hands the composition root, and presses keys: each keystroke's events
// go to the session of the focused field, and the keys it does not consume
// go to the field itself. Ctrl-N moves the focus to the other field. Main
// loop only.
//
// The learning loop works on the user dictionary, opened at start-up: what
// is committed into a field is followed until the field is sent, and the
// difference is learned; the engine sees it on the next keystroke. A
// dictionary that cannot be opened leaves typing as it is, without
// learning (the status line says so).
//
// Quitting is the host's call too: Ctrl-C, or Escape twice in a row with
// nothing to cancel (an Escape that cancels a composition does not count),
// the second within a second of the first on the loop's clock.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/host/EngineData.h"
#include "app/terminal/Keystroke.h"
#include "app/terminal/TerminalCandidateRenderer.h"
#include "app/terminal/TerminalCommitObserver.h"
#include "app/terminal/TerminalContextReader.h"
#include "app/environment/AppEnvironment.h"
#include "app/terminal/TerminalTextClient.h"
#include "core/llm/LLMCompletionCoordinator.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LLMPolishCoordinator.h"
#include "core/session/InputSession.h"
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
  // How often the learning loop reads the focused field while it follows one.
  static constexpr runtime::Clock::Duration kPollInterval = AppEnvironment::pollInterval;

  // The session is made for the first field and attached at once. The model
  // back-end comes from the stored settings at `places` (with scripted
  // model time they are read once, at start).
  TerminalHost(const EngineData& data, runtime::MainLoop& loop,
               ModelTime modelTime = ModelTime::live,
               const std::filesystem::path& userDictionary = AppEnvironment::defaultUserDictionary(),
               ModelBackends::Sources backends = {});
  // Ends the session when end() was not called.
  ~TerminalHost();
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // A quit key is not handed to the session.
  Press press(const Keystroke& key);
  // The field closes: the composition is committed as it stands, the
  // observer is told. Once only.
  void end();

  // The focused field.
  TerminalTextClient& field() noexcept { return *fields_[focus_]; }
  std::size_t fieldCount() const noexcept { return fields_.size(); }
  TerminalCandidateRenderer& window() noexcept { return *window_; }
  TerminalCommitObserver& observer() noexcept { return *observer_; }
  InputSession& session() noexcept { return *sessions_[focus_]; }
  // Absent while the user dictionary is not open.
  LearningLoopCoordinator* learning() noexcept { return environment_->learning(); }
  const OverlayHost& overlay() const noexcept { return environment_->overlay(); }
  AppEnvironment& environment() noexcept { return *environment_; }
  // The model back-end and the dictionary's state, for the status line: the
  // back-end's name, why it fails when it does (in developer mode the
  // developer status line instead); empty when there is nothing to say.
  std::string statusNotice() const;

  // With scripted model time: lets every model request the session started
  // (corrections, then the polish and completion they settle into) run to
  // its end, its events delivered on the loop. Nothing with live time.
  void settleModels();
  // With scripted model time: one poll interval passes, as if the key had
  // been followed by a pause; the polls and the learning it causes run to
  // their end and their overlay updates are applied. Nothing with live time.
  void settleLearning();

 private:
  static bool isQuitKey(const Keystroke& key);
  static bool isFocusKey(const Keystroke& key);
  // Return or Enter without Control, Option or Command.
  static bool isSendKey(const KeyEvent& event);
  void reportSend();
  void moveFocus();
  InputSession& sessionFor(std::size_t index);
  // Until the poller sleeps or has ended and no learning task runs.
  void drainLearning();

  std::array<std::shared_ptr<TerminalTextClient>, 2> fields_;
  std::size_t focus_ = 0;
  std::shared_ptr<TerminalCandidateRenderer> window_;
  std::shared_ptr<TerminalContextReader> context_;
  std::shared_ptr<TerminalCommitObserver> observer_;
  runtime::MainLoop& loop_;
  std::unique_ptr<runtime::ManualClock> scriptedClock_;
  // Outlives the sessions, which call its coordinators until they end.
  std::unique_ptr<AppEnvironment> environment_;
  std::array<std::shared_ptr<InputSession>, 2> sessions_;
  // When the last Escape that reached the field with nothing composed came.
  std::optional<runtime::Clock::Instant> armedEscape_;
  bool ended_ = false;
};

}  // namespace brevanto::terminal
