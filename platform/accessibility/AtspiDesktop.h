#pragma once

// The desktop's accessibility tree over AT-SPI2 (libatspi). AT-SPI counts
// text in characters (code points); the elements convert to UTF-16 units.
// The focused element is found by walking: AT-SPI has no focus attribute,
// and its focus events would need a listener running all the time. The walk
// looks into the active windows of every application but this process,
// bounded by a node cap.
//
// libatspi is not thread-safe and dispatches its connections (the
// registry's, and each application's own) on the default main context:
// every use of this class, and every run of the default context, must
// happen on one thread. The engine keeps to that by using it only inside
// its accessibility reader process (AccessibilityReaderDesktop); a program
// with one thread may use it directly.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/accessibility/AccessibleElement.h"

namespace brevanto::platform {

class AtspiDesktop final : public AccessibilityDesktop {
 public:
  // Nodes looked at by one search for the focused element.
  static constexpr std::int64_t focusSearchNodeCap = 3000;

  // Connects to the accessibility bus on first use. The applications of
  // `ownPid` (this process by default) are never looked into.
  explicit AtspiDesktop(std::optional<std::int32_t> ownPid = std::nullopt);
  ~AtspiDesktop() override;
  AtspiDesktop(const AtspiDesktop&) = delete;
  AtspiDesktop& operator=(const AtspiDesktop&) = delete;

  bool isAvailable() override;
  void setMessagingTimeout(double seconds) override;
  AccessibleElementRef focusedElement() override;
  AccessibleElementRef focusedElementInActiveWindow() override;
  std::vector<AccessibleElementRef> activeWindows() override;

  // Test and tool use: the first element of `role` in the application of
  // process `pid` (depth first), or none.
  AccessibleElementRef findByRole(std::int32_t pid, std::string_view role);

 private:
  AccessibleElementRef findFocused(bool activeWindowsOnly);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brevanto::platform
