#pragma once

// Terminal columns taken by text: two for wide and full-width characters
// (Hanzi, full-width punctuation), none for control characters, one for the
// rest; counted per character (grapheme), by its first scalar.

#include <cstddef>
#include <string_view>

namespace brevanto::terminal {

std::size_t columnsOf(std::string_view character);
std::size_t columns(std::string_view text);

}  // namespace brevanto::terminal
