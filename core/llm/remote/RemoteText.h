#pragma once

// Text helpers of the endpoint client. Lengths and cuts count user-perceived
// characters (extended grapheme clusters).

#include <cstddef>
#include <string>
#include <string_view>

namespace brevanto::remote {

// Without Unicode white space and line breaks at both ends.
std::string trimmed(std::string_view text);
// The last `count` characters (all of a shorter text).
std::string lastCharacters(std::string_view text, std::size_t count);
// The first `count` characters (all of a shorter text).
std::string firstCharacters(std::string_view text, std::size_t count);
// True when `text` holds a C0 control character (U+0000–U+001F) or DEL.
bool containsControlCharacter(std::string_view text);

}  // namespace brevanto::remote
