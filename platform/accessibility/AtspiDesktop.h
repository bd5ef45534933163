#pragma once

// The desktop's accessibility tree over AT-SPI2 (libatspi). AT-SPI counts
// text in characters (code points); the elements convert to UTF-16 units.
// The focused element is found by walking: AT-SPI has no focus attribute,
// and its focus events would need a listener running all the time. The walk
// looks into the active windows of every application but this process,
// bounded by a node cap.
//
// libatspi is not thread-safe, and the readers run on queues of their own:
// every call into it holds one process-wide lock.

#include <cstdint>
#include <memory>

#include "platform/accessibility/AccessibleElement.h"

namespace brevanto::platform {

class AtspiDesktop final : public AccessibilityDesktop {
 public:
  // Nodes looked at by one search for the focused element.
  static constexpr std::int64_t focusSearchNodeCap = 3000;

  // Connects to the accessibility bus on first use.
  AtspiDesktop();
  ~AtspiDesktop() override;
  AtspiDesktop(const AtspiDesktop&) = delete;
  AtspiDesktop& operator=(const AtspiDesktop&) = delete;

  bool isAvailable() override;
  void setMessagingTimeout(double seconds) override;
  AccessibleElementRef focusedElement() override;
  AccessibleElementRef focusedElementInActiveWindow() override;

  // Test and tool use: the first element of `role` in the application of
  // process `pid` (depth first), or none.
  AccessibleElementRef findByRole(std::int32_t pid, std::string_view role);

 private:
  AccessibleElementRef findFocused(bool activeWindowsOnly);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brevanto::platform
