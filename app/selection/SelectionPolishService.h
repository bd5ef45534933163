#pragma once

// Ctrl+Alt+I (⌘⌥I on the Mac): in any application, the selected text is
// rewritten in the selected polish style by the current model back-end and
// put back in place of the selection; the badge tells the user what
// happened. One run at a time: a press while a run is in progress is
// dropped. Main thread only; the model call runs on a task of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/selection/GlobalHotKey.h"
#include "app/selection/SelectionPolisher.h"
#include "core/context/Rect.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/PolishStyle.h"
#include "core/llm/PolishValidator.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// Where the service shows progress and results: the mode badge.
class SelectionBadge {
 public:
  virtual ~SelectionBadge() = default;
  // Until replaced.
  virtual void show(const std::string& text, const Rect& anchor) = 0;
  virtual void flash(const std::string& text, const Rect& anchor, std::chrono::milliseconds duration) = 0;

 protected:
  SelectionBadge() = default;
  SelectionBadge(const SelectionBadge&) = default;
  SelectionBadge& operator=(const SelectionBadge&) = default;
};

class SelectionPolishService {
 public:
  // X key symbol of I, with Control and Alt.
  static constexpr std::uint32_t hotKeySym = 0x69;
  static constexpr std::uint32_t hotKeyModifiers = GlobalHotKey::control | GlobalHotKey::option;
  static constexpr std::chrono::milliseconds messageDuration{2000};
  static constexpr std::int64_t tokenHeadroom = 32;

  struct Dependencies {
    std::shared_ptr<SelectionPolisher> polisher;
    std::shared_ptr<SelectionBadge> badge;
    // The selected style, asked on every run.
    std::function<PolishStyle()> style;
    // The current provider, asked on every run.
    std::function<std::shared_ptr<LLMCorrectionProvider>()> provider;
    // The hot-key switch.
    std::function<bool()> isEnabled = [] { return true; };
    // The centre of the main screen's visible frame, as a zero-size
    // rectangle; the zero rectangle without a screen.
    std::function<Rect()> screenCentre = [] { return Rect::zero(); };
  };

  SelectionPolishService(Dependencies dependencies, runtime::MainLoop& mainLoop);
  // Waits for a run in progress.
  ~SelectionPolishService();
  SelectionPolishService(const SelectionPolishService&) = delete;
  SelectionPolishService& operator=(const SelectionPolishService&) = delete;

  // Makes the registration match the switch.
  void refreshRegistration();
  // What the hot key's press does.
  void press();

  bool isRunning() const noexcept { return running_; }
  GlobalHotKey& hotKey() noexcept { return hotKey_; }

  // "选中了 2001 个字，一次最多 2000 个" for an over-long selection; empty
  // for the other refusals.
  static std::string message(const SelectionPolish::Refusal& refusal);
  // ceil(n × factor + slack) + 32.
  static std::int64_t maxTokens(std::int64_t characters, const PolishStyle& style);

 private:
  // On the run's task.
  void run(std::stop_token stop);
  void onMain(std::function<void()> job);

  Dependencies deps_;
  runtime::MainLoop& loop_;
  GlobalHotKey hotKey_;
  bool running_ = false;
  runtime::Task<void> task_;
};

}  // namespace brevanto
