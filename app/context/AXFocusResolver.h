#pragma once

// Reads the field that has the keyboard focus in another application over
// accessibility: its identity, the text before its caret, and, when that is
// short, a bounded sample of the text of the window around it. Every
// accessibility call runs on the resolver's own serial queue (a thread of
// its own); each call to another application waits at most the messaging
// time-out, and a blocking read as a whole at most `readDeadline`, after
// which its caller goes on without it. This process's own elements are
// never read.
//
// The window text of the last walk is kept for less than 2 seconds, keyed by
// process and window: a caret read in the same window within that time
// reuses it without walking.

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context/FocusedField.h"
#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class AXFocusResolver final : public FocusedFieldReading, public CaretContextReading {
 public:
  // The owner's application identifier of a process; absent when unknown.
  using ApplicationOf = std::function<std::optional<std::string>(std::int32_t pid)>;

  struct Options {
    // What the composition root gives every resolver.
    double messagingTimeout = 0.05;
    // How long a blocking read may hold its caller.
    std::chrono::milliseconds readDeadline{200};
    // Times the window cache and the walk; the steady clock when null.
    const runtime::Clock* clock = nullptr;
    // This process (its elements are never read); getpid() when absent.
    std::optional<std::int32_t> ownPid;
    // By default the process's name from /proc.
    ApplicationOf applicationOf;
  };

  static constexpr std::int64_t walkNodeCap = 400;
  static constexpr std::chrono::milliseconds walkDeadline{60};
  static constexpr std::chrono::milliseconds windowCacheLifetime{2000};

  AXFocusResolver(std::shared_ptr<platform::AccessibilityDesktop> desktop, Options options);
  // Stops the queue after the read in hand.
  ~AXFocusResolver() override;
  AXFocusResolver(const AXFocusResolver&) = delete;
  AXFocusResolver& operator=(const AXFocusResolver&) = delete;

  // Blocks until the queue has read, or until the read deadline.
  std::optional<FocusedField> readFocusedField(std::int64_t maxChars) override;
  void readCaretContext(std::int64_t maxBefore, std::int64_t maxAfter, std::int64_t windowBudget,
                        IsAllowed isAllowed, Reply reply) override;

  // The windows of other applications that say they are active: each
  // owner's application, process and window identity. Never blocks: `reply`
  // is called once, on the queue's thread, when the read is done.
  struct ActiveWindow {
    std::string application;
    std::int32_t pid = 0;
    std::string identity;
  };
  void readActiveWindows(std::function<void(std::vector<ActiveWindow>)> reply);

  // The process name of `pid` from /proc, whole also where the kernel cuts
  // it, or absent.
  static std::optional<std::string> processName(std::int32_t pid);

 private:
  struct WindowCache {
    std::int32_t pid = 0;
    std::string window;
    std::string text;
    runtime::Clock::Instant at;
  };

  // The focused element with what both reads identify it by.
  struct FocusedElement {
    platform::AccessibleElementRef element;
    std::int32_t pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> role;
  };

  platform::AccessibleElementRef copyFocusedElement();
  std::optional<FocusedElement> focusedElement();
  std::optional<FocusedField> readOnQueue(std::int64_t maxChars);
  std::optional<RichContext> readCaretOnQueue(std::int64_t maxBefore, std::int64_t maxAfter,
                                              std::int64_t windowBudget, const IsAllowed& isAllowed);
  std::optional<std::string> applicationOf(std::int32_t pid) const;
  std::vector<ActiveWindow> activeWindowsOnQueue();
  // Runs `read` on the queue and waits for it at most the read deadline.
  template <class T>
  std::optional<T> askOnQueue(const char* what, std::function<std::optional<T>()> read);

  std::shared_ptr<platform::AccessibilityDesktop> desktop_;
  Options options_;
  const runtime::Clock& clock_;
  std::int32_t ownPid_;
  // Touched only on the queue.
  std::optional<WindowCache> windowCache_;
  runtime::MainLoop queue_;
  std::atomic<std::thread::id> queueThread_{};
  runtime::Task<void> queueTask_;
};

}  // namespace brevanto
