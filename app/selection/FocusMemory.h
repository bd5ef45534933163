#pragma once

// The field that had the keyboard focus before a hot key's grab took it.
// From the key's press to its release X gives the keyboard to the grab, and
// the application shows no focused element meanwhile (and for a moment
// after): that change of focus is ours, not the user's. A reader that finds
// nothing focused asks this memory instead. It holds the element found when
// an input context last got the focus and by every read that found one, and
// gives it back only while the window that has the X input focus (which a
// grab does not move) belongs to the element's process. Without that
// process (no X session) it gives nothing: there is no grab either.
// remember() and recall() may be called from any thread; refresh() looks
// for the focused element on the memory's own queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class FocusMemory {
 public:
  using ProcessProbe = std::function<std::optional<std::int32_t>()>;
  // Each call of the search waits at most this long for an application.
  static constexpr double messagingTimeout = 0.2;

  // `focusedWindowProcess`: the process of the window with the X input
  // focus; null without an X session.
  FocusMemory(std::shared_ptr<platform::AccessibilityDesktop> desktop, ProcessProbe focusedWindowProcess);
  ~FocusMemory();
  FocusMemory(const FocusMemory&) = delete;
  FocusMemory& operator=(const FocusMemory&) = delete;

  // The focus changed: the focused element is looked for at once, on the
  // memory's queue, and kept when found (a search finding nothing, as while
  // a grab holds the keyboard, keeps the older one). Returns at once; a
  // search already waiting covers this one.
  void refresh();
  // Keeps `element`, just found focused by a reader.
  void remember(platform::AccessibleElementRef element);
  // The element kept, while the focused window still belongs to its
  // process; none otherwise.
  platform::AccessibleElementRef recall();

 private:
  std::shared_ptr<platform::AccessibilityDesktop> desktop_;
  ProcessProbe focusedWindowProcess_;
  std::mutex mutex_;
  platform::AccessibleElementRef element_;
  std::optional<std::int32_t> process_;
  std::atomic<bool> searchWaiting_{false};
  runtime::MainLoop queue_;
  runtime::Task<void> queueTask_;
};

}  // namespace brevanto
