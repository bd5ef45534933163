/*
 * Splits text into tokens, keeps those that are plain words of allowed length and compares them
 * with the word list. words does the splitting, unknownWords filters its result by the list, and
 * addedWords subtracts what the committed text already held.
 */
#include "core/learning/EnglishWordLearning.h"

#include <algorithm>
#include <map>

#include "core/english/EnglishLexicon.h"
#include "platform/Text.h"

namespace brevanto::EnglishWordLearning {

namespace {

bool isTokenScalar(char32_t c) {
  return platform::isAsciiLetter(c) || platform::isAsciiDigit(c) || c == '_' || c == '@' || c == '.' ||
         c == '/' || c == ':' || c == '#' || c == '-';
}

bool isTrimmed(char c) { return c == '.' || c == ':' || c == '-' || c == '#'; }

// Ends the current token: "word." gives "word", while "v1.2" is dropped for its digits and inner
// dot. The token is emptied either way, ready for the next.
void close(std::string& token, std::vector<std::string>& out) {
  while (!token.empty() && isTrimmed(token.back())) token.pop_back();
  if (token.size() >= minLetters && token.size() <= maxLetters &&
      std::all_of(token.begin(), token.end(), [](char c) {
        // Clearing this bit folds lower case onto upper: 'g' 0x67 becomes 0x47 and passes, while
        // '5' 0x35 becomes 0x15 and fails.
        const auto cleared = static_cast<unsigned char>(c) & ~0x20u;
        return cleared >= 0x41 && cleared <= 0x5A;
      })) {
    out.push_back(token);
  }
  token.clear();
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string token;
  // Token scalars are ASCII, so the token's bytes are its scalars.
  for (const char32_t scalar : platform::unicodeScalars(text)) {
    if (isTokenScalar(scalar)) {
      token.push_back(static_cast<char>(scalar));
    } else {
      close(token, out);
    }
  }
  // Text may end inside a token, which no separator has closed.
  close(token, out);
  return out;
}

std::vector<std::string> unknownWords(std::string_view text, const EnglishLexicon& english) {
  std::vector<std::string> out;
  for (std::string& word : words(text)) {
    if (!english.contains(platform::asciiLowercased(word))) out.push_back(std::move(word));
  }
  return out;
}

std::vector<std::string> addedWords(std::string_view committed, std::string_view finalText,
                                    const EnglishLexicon& english) {
  std::map<std::string, std::size_t, std::less<>> accounted;
  // Counts occurrences, so each committed one excuses one in the final text: with "Foo" committed
  // and "Foo Foo" final, the second is added if the list lacks it.
  for (std::string& word : words(committed)) ++accounted[std::move(word)];
  std::vector<std::string> added;
  for (std::string& word : unknownWords(finalText, english)) {
    const auto held = accounted.find(word);
    if (held != accounted.end() && held->second > 0) {
      --held->second;
      continue;
    }
    if (std::find(added.begin(), added.end(), word) == added.end()) added.push_back(std::move(word));
  }
  // Checked after duplicates are removed, so one new word repeated four times still counts once.
  if (added.size() > maxPerEdit) return {};
  return added;
}

}  // namespace brevanto::EnglishWordLearning
