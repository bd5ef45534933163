/*
 * Measures text in terminal cells by splitting it into grapheme clusters and adding up the width
 * of each one's first scalar, so combining marks after a base add nothing.
 */
#include "app/terminal/DisplayWidth.h"

#include <unicode/uchar.h>

#include <vector>

#include "platform/Text.h"

namespace brevanto::terminal {

std::size_t columnsOf(std::string_view character) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(character);
  if (scalars.empty()) return 0;
  const auto c = static_cast<UChar32>(scalars.front());
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return 0;
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  // Characters of ambiguous width count as one column.
  return (width == U_EA_WIDE || width == U_EA_FULLWIDTH) ? 2 : 1;
}

std::size_t columns(std::string_view text) {
  std::size_t total = 0;
  for (const std::string_view g : platform::graphemeClusters(text)) total += columnsOf(g);
  return total;
}

}  // namespace brevanto::terminal
