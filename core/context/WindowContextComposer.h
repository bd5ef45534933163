#pragma once

// Packs the text chunks gathered around the focused field into a character
// budget: cleans them, drops the ones that look like code or markup, and
// keeps the text nearest the end of the list (nearest the field) first.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brevanto::WindowContextComposer {

inline constexpr std::int64_t maxCharsPerChunk = 120;
inline constexpr std::int64_t minCharsPerChunk = 2;
inline constexpr double maxSymbolShare = 0.1;
inline constexpr std::int64_t minCharsForSymbolShare = 16;

// Characters that are common in code and markup and rare in prose.
inline constexpr std::array<char32_t, 23> symbolScalars = {
    U'{', U'}', U'[', U']', U'(', U')', U'<', U'>',  //
    U'"', U'\'', U'`',                               //
    U'/', U'\\', U'|',                               //
    U'=', U'+', U'*', U'_', U'~', U'^',              //
    U'$', U'#', U'@'};

// One text of at most `budget` characters (user-perceived), possibly empty:
// each chunk trimmed and its whitespace runs collapsed to single spaces;
// chunks under two characters, non-prose chunks and a repeat of the chunk
// just kept are dropped; a chunk keeps at most its last 120 characters. The
// budget is filled from the last chunk backwards, the earliest chunk taken
// may be cut to its end, and the chunks are joined in their order with
// single spaces.
std::string compose(std::span<const std::string> chunks, std::int64_t budget);

// Short texts (under 16 scalars, horizontal whitespace not counted) are
// prose; longer ones when at most a tenth of their scalars are symbols.
bool isProse(std::string_view text);

}  // namespace brevanto::WindowContextComposer
