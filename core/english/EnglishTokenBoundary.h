#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/english/EnglishLexicon.h"

// When an English token typed inside a Chinese composition closes by itself:
// as soon as the next lower-case letter cannot continue any listed word, the
// token ends after the word it spells and the rest goes back to being
// double-pinyin keys.
namespace brevanto::EnglishTokenBoundary {

// One ASCII capital followed only by ASCII lower-case letters ("Hello", "H").
bool isJudgeable(std::string_view raw);

// How many leading characters of `raw` form the closed word when `next` (one
// character) is typed; nothing keeps the token open.
std::optional<std::size_t> autoCloseLength(std::string_view raw, std::string_view next,
                                           const EnglishLexicon& lexicon);

// How many leading characters of the lower-case text `word` form the word the
// token closes with: all of it, or all but a trailing "s" or "d" when the
// shorter word is listed too.
std::optional<std::size_t> wordEnd(std::string_view word, const EnglishLexicon& lexicon);

}  // namespace brevanto::EnglishTokenBoundary
