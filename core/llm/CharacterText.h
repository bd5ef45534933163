#pragma once

// Text measured in user-perceived characters (extended grapheme clusters),
// with canonical equivalence as equality: what every length, cut and
// comparison of the model coordination uses.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::chartext {

std::vector<std::string_view> characters(std::string_view text);
std::size_t count(std::string_view text);
// The first / last `n` characters (all of the text when it is shorter).
std::string_view prefix(std::string_view text, std::size_t n);
std::string_view suffix(std::string_view text, std::size_t n);
// White space and line breaks (the Unicode White_Space scalars) removed at
// both ends.
std::string_view trimmed(std::string_view text);
// Canonically equivalent (equal after NFC).
bool equivalent(std::string_view a, std::string_view b);
// The NFC form, for keys of maps that must treat equivalents as one.
std::string canonical(std::string_view text);
// `text` begins with `head` character by character under canonical
// equivalence; on success `rest` is what follows it.
bool startsWith(std::string_view text, std::string_view head, std::string_view& rest);
bool endsWith(std::string_view text, std::string_view tail, std::string_view& rest);

}  // namespace brevanto::chartext
