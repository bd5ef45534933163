#include "app/terminal/Utf8Position.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace brevanto::terminal {

std::optional<std::size_t> invalidUtf8Position(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // ICU's macros index with 32-bit integers; longer input is checked in parts
  // that end on a character boundary.
  std::size_t characters = 0;
  std::size_t base = 0;
  while (base < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - base, 1U << 30);
    const auto length = static_cast<std::int32_t>(chunk);
    std::int32_t i = 0;
    while (i < length) {
      const std::int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(p + base, i, length, c);
      if (c < 0) {
        // A sequence cut by the chunk's end is judged again in the next one.
        if (base + chunk < bytes.size() && length - start < 4) {
          i = start;
          break;
        }
        return characters;
      }
      ++characters;
    }
    if (i == 0) return characters;
    base += static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

}  // namespace brevanto::terminal
