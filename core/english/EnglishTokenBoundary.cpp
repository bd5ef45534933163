/*
 * Decides where a capitalised English token ends once the next letter rules out every longer
 * listed word. autoCloseLength checks the shape and the prefix, then leaves the length to wordEnd.
 */
#include "core/english/EnglishTokenBoundary.h"

#include <algorithm>
#include <string>

#include "platform/Text.h"

namespace brevanto::EnglishTokenBoundary {

namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed.
bool isLower(char c) { return platform::isAsciiLower(static_cast<unsigned char>(c)); }

}  // namespace

bool isJudgeable(std::string_view raw) {
  if (raw.empty() || !platform::isAsciiUpper(static_cast<unsigned char>(raw.front()))) return false;
  return std::all_of(raw.begin() + 1, raw.end(), isLower);
}

std::optional<std::size_t> autoCloseLength(std::string_view raw, std::string_view next,
                                           const EnglishLexicon& lexicon) {
  if (!isJudgeable(raw)) return std::nullopt;
  if (next.size() != 1 || !isLower(next.front())) return std::nullopt;
  const std::string word = platform::asciiLowercased(raw);
  // While some listed key still begins with the extended text, the token stays open. If "hello" is
  // listed and no key begins with "hellow", typing w after "Hello" closes it at 5.
  if (lexicon.hasWord(word + next.front())) return std::nullopt;
  return wordEnd(word, lexicon);
}

std::optional<std::size_t> wordEnd(std::string_view word, const EnglishLexicon& lexicon) {
  // Lengths count characters; only text beyond ASCII needs the cluster walk.
  const bool ascii = std::all_of(word.begin(), word.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The empty case is separate because size() - 1 would wrap.
  std::string_view last = word.empty() ? word : word.substr(word.size() - 1);
  std::size_t n = word.size();
  if (!ascii) {
    const auto clusters = platform::graphemeClusters(word);
    n = clusters.size();
    last = clusters.back();
  }
  if (n < 2 || !lexicon.contains(word)) return std::nullopt;
  const auto display = lexicon.canonical(word);
  // A word listed with its own casing (an acronym, a brand) is taken whole.
  if (display && *display != word) return n;
  if (last == "s" || last == "d") {
    const std::string_view shorter = word.substr(0, word.size() - 1);
    // The shorter word must keep two characters, so "as" stays 2, while "cats" gives 3 when "cat"
    // is listed.
    if (n - 1 >= 2 && lexicon.contains(shorter)) return n - 1;
  }
  return n;
}

}  // namespace brevanto::EnglishTokenBoundary
