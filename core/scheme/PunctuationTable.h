#pragma once

// Full-width forms of the ASCII punctuation typed in Chinese mode, pairing
// of straight quotes into curly ones, and the characters that end a clause.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/scheme/CharacterSet.h"

namespace brevanto {

class PunctuationTable {
 public:
  // Whether the next straight double or single quote opens.
  struct QuoteState {
    bool doubleOpen = true;
    bool singleOpen = true;

    static constexpr QuoteState initial() { return QuoteState{true, true}; }

    // Takes characters back out of a composition: every “ or ” flips
    // doubleOpen, every ‘ or ’ flips singleOpen, so the parity is as if they
    // had never been typed.
    void unwind(std::string_view text);
    void unwind(std::span<const std::string> characters);
    void unwind(std::span<const std::string_view> characters);

    friend bool operator==(const QuoteState&, const QuoteState&) = default;
  };

  using FixedMap = std::map<std::string, std::string, std::less<>>;

  // Typed character → replacement, for every key except the two quotes.
  static const FixedMap& fixedMap();
  // Every character of a replacement of fixedMap plus the four curly quotes.
  static const CharacterSet& mappedCharacters();
  // mappedCharacters plus the ASCII , . ! ?
  static const CharacterSet& clauseSeparators();

  // c is one character.
  static bool isMappable(std::string_view c);
  // The replacement of c, updating *quotes when c is a straight quote;
  // quotes must not be null.
  static std::optional<std::string> map(std::string_view c, QuoteState* quotes);
  // What c would produce now; the caller's state is left alone.
  static std::optional<std::string> map(std::string_view c, QuoteState quotes);
};

}  // namespace brevanto
