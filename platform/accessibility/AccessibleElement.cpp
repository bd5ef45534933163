/*
 * Finds an element's top-level window by climbing its parents, and converts offsets between code
 * points and UTF-16 units for texts held as UTF-8. Each helper first builds a UTF-16 copy of the
 * whole text, so its cost follows the size of the text, however small the part wanted.
 */
#include "platform/accessibility/AccessibleElement.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace brevanto::platform {

AccessibleElementRef AccessibilityDesktop::windowOf(const AccessibleElementRef& element) {
  // The window is the ancestor just below the application; the depth is
  // bounded so that a cycle in a broken tree cannot hold the reader.
  AccessibleElementRef node = element;
  for (int depth = 0; node && depth < 64; ++depth) {
    AccessibleElementRef up = node->parent();
    if (!up) return node;
    // The role is asked first, which saves the extra parent read when it already says
    // "application". An `up` with no parent of its own is also taken for the application.
    if (up->role() == std::optional<std::string>("application") || !up->parent()) return node;
    node = std::move(up);
  }
  return nullptr;
}

namespace Utf16 {
namespace {

icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

}  // namespace

std::int64_t length(std::string_view utf8) { return fromUtf8(utf8).length(); }

std::string slice(std::string_view utf8, std::int64_t location, std::int64_t count) {
  const icu::UnicodeString whole = fromUtf8(utf8);
  const std::int64_t total = whole.length();
  const std::int64_t from = std::clamp<std::int64_t>(location, 0, total);
  // The count runs from the clamped start: location -2 with count 3 gives units 0 to 3. A negative
  // count gives an empty text.
  const std::int64_t to = std::clamp<std::int64_t>(from + std::max<std::int64_t>(count, 0), from, total);
  std::string out;
  whole.tempSubString(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to - from)).toUTF8String(out);
  return out;
}

std::int64_t unitsOfCodePoints(std::string_view utf8, std::int64_t codePoints) {
  const icu::UnicodeString whole = fromUtf8(utf8);
  if (codePoints <= 0) return 0;
  // A text never has more code points than units, so the minimum loses nothing and keeps the cast
  // in range.
  return whole.moveIndex32(0, static_cast<std::int32_t>(std::min<std::int64_t>(codePoints, whole.length())));
}

std::int64_t codePointsOfUnits(std::string_view utf8, std::int64_t units) {
  const icu::UnicodeString whole = fromUtf8(utf8);
  const auto end = static_cast<std::int32_t>(std::clamp<std::int64_t>(units, 0, whole.length()));
  return whole.countChar32(0, end);
}

}  // namespace Utf16

}  // namespace brevanto::platform
