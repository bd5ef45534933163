#pragma once

// Where text stops being UTF-8, counted in characters, since that is what a
// person can find again in what they typed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace brevanto::terminal {

// The number of whole characters before the first ill-formed sequence
// (overlong forms, surrogates and values past U+10FFFF included); none for
// valid UTF-8.
std::optional<std::size_t> invalidUtf8Position(std::string_view bytes);

}  // namespace brevanto::terminal
