#pragma once

// One element of another application's accessibility tree, as the front end
// reads it. On Linux the implementation talks AT-SPI2 (AtspiDesktop); tests
// use a tree described in JSON. Every read gives nothing (absent, empty, or
// false) when the call fails, times out or the element lacks the interface:
// nothing here throws. Text positions and lengths count UTF-16 code units,
// whatever the toolkit counts in. Not thread-safe: one reader thread at a
// time (the readers' serial queues).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::platform {

// A rectangle in screen coordinates with the origin at the top left of the
// primary screen, y growing downwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A stretch of an element's text in UTF-16 units.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

class AccessibleElement {
 public:
  // The role name of a password entry: such an element is a secure field.
  static constexpr std::string_view passwordRole = "password text";

  virtual ~AccessibleElement() = default;

  // A text that names this element for as long as it exists (the same
  // element read twice gives the same text).
  virtual std::string identity() = 0;
  virtual std::optional<std::int32_t> processId() = 0;
  // The role's name ("text", "password text", "paragraph", "frame", ...).
  virtual std::optional<std::string> role() = 0;
  // The role as the toolkit describes it to people.
  virtual std::optional<std::string> roleDescription() = 0;
  virtual std::optional<std::string> name() = 0;
  virtual std::optional<std::string> description() = 0;
  // A finer role beside `role`, when the toolkit gives one: on AT-SPI the
  // "xml-roles" attribute (web content's ARIA or HTML role); absent when the
  // element has none, as native GTK and Qt fields do.
  virtual std::optional<std::string> subrole() { return std::nullopt; }
  // Whether the element's value can be written (on AT-SPI: it offers the
  // editable-text interface and is in the editable state); absent when the
  // question fails.
  virtual std::optional<bool> isValueSettable() { return std::nullopt; }

  // The whole text (elements with a text interface).
  virtual std::optional<std::string> text() = 0;
  virtual std::optional<std::int64_t> characterCount() = 0;
  virtual std::optional<std::string> textInRange(TextRange range) = 0;
  // The first selection, or the caret with length 0 when nothing is selected.
  virtual std::optional<TextRange> selectedRange() = 0;
  virtual std::optional<std::string> selectedText() = 0;
  // Replaces the selected text (an editable text). False when refused.
  virtual bool setSelectedText(std::string_view replacement) = 0;

  // Whether this element has the keyboard focus now, asked of the element
  // itself (one round trip, where finding the focused element walks the
  // tree); absent when that cannot be asked.
  virtual std::optional<bool> isFocused() { return std::nullopt; }

  virtual std::optional<ScreenRect> frame() = 0;
  virtual std::optional<ScreenRect> boundsForRange(TextRange range) = 0;

  // Absent at the top.
  virtual std::shared_ptr<AccessibleElement> parent() = 0;
  virtual std::vector<std::shared_ptr<AccessibleElement>> children() = 0;

 protected:
  AccessibleElement() = default;
  AccessibleElement(const AccessibleElement&) = default;
  AccessibleElement& operator=(const AccessibleElement&) = default;
};

using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// The accessibility tree of the desktop: the element with the keyboard focus.
class AccessibilityDesktop {
 public:
  virtual ~AccessibilityDesktop() = default;

  // The accessibility bus answers (on macOS: the process is trusted).
  virtual bool isAvailable() = 0;
  // Each call to another application waits at most this long.
  virtual void setMessagingTimeout(double seconds) = 0;
  // The element with the keyboard focus, or none.
  virtual AccessibleElementRef focusedElement() = 0;
  // The same, looked for only in the active windows: nothing at once while
  // no window is active (as while a key grab holds the keyboard), where the
  // full search would visit every window of every application.
  virtual AccessibleElementRef focusedElementInActiveWindow() { return focusedElement(); }
  // The top-level window that holds `element`, or none.
  virtual AccessibleElementRef windowOf(const AccessibleElementRef& element);
  // The top-level windows of other applications that say they are active
  // (the one with the keyboard focus; for a moment after the focus moved,
  // also the one it left), in the desktop's order.
  virtual std::vector<AccessibleElementRef> activeWindows() { return {}; }

 protected:
  AccessibilityDesktop() = default;
  AccessibilityDesktop(const AccessibilityDesktop&) = default;
  AccessibilityDesktop& operator=(const AccessibilityDesktop&) = default;
};

// UTF-16 helpers over UTF-8 texts.
namespace Utf16 {
std::int64_t length(std::string_view utf8);
// Units [location, location + length), clamped; a cut inside a surrogate
// pair is not moved (the half becomes U+FFFD).
std::string slice(std::string_view utf8, std::int64_t location, std::int64_t length);
// The UTF-16 offset of code point `codePoints` (clamped to the text).
std::int64_t unitsOfCodePoints(std::string_view utf8, std::int64_t codePoints);
// The code point at or just before UTF-16 offset `units`.
std::int64_t codePointsOfUnits(std::string_view utf8, std::int64_t units);
}  // namespace Utf16

}  // namespace brevanto::platform
