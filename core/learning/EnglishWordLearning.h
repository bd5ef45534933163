#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

class EnglishLexicon;

// Finds English words the shipped list lacks in what the user writes. Pure.
// Tokens run over ASCII letters, digits and "_@./:#-", so an address, a
// path, a hashtag or a version string stays one token and is dropped whole;
// only a trailing run of ".:-#" is trimmed off a word.
namespace EnglishWordLearning {

inline constexpr std::size_t minLetters = 3;
inline constexpr std::size_t maxLetters = 20;
// An edit that adds more unknown words than this teaches none.
inline constexpr std::size_t maxPerEdit = 3;

// Candidate words in order of appearance, duplicates kept.
std::vector<std::string> words(std::string_view text);
// The words whose lower-cased form the list lacks, as typed.
std::vector<std::string> unknownWords(std::string_view text, const EnglishLexicon& english);
// The unknown words of the final text beyond those the committed text
// accounts for (case-sensitive), each once; empty when there are more than
// maxPerEdit.
std::vector<std::string> addedWords(std::string_view committed, std::string_view finalText,
                                    const EnglishLexicon& english);

}  // namespace EnglishWordLearning

}  // namespace brevanto
