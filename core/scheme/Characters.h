#pragma once

// Splitting text into characters (grapheme clusters) with a fast path for
// plain ASCII, where every byte is a character of its own except the pair
// CR LF, which is one.

#include <string_view>
#include <vector>

namespace brevanto::characters {

bool isAscii(std::string_view text) noexcept;

// Appends the characters of text to out, as views into text.
void split(std::string_view text, std::vector<std::string_view>& out);
std::vector<std::string_view> split(std::string_view text);

std::size_t count(std::string_view text);

// Whether text is exactly one character.
bool isSingle(std::string_view text);

}  // namespace brevanto::characters
