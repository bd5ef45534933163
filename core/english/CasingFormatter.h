#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/english/EnglishLexicon.h"

namespace brevanto {

// Gives an English token the casing the word list records for it ("json" →
// "JSON", "jsonapi" → "JSON API"). A token the list cannot improve comes
// back exactly as typed.
class CasingFormatter {
 public:
  explicit CasingFormatter(EnglishLexicon lexicon) : lexicon_(std::move(lexicon)) {}

  // Over the empty lexicon: every token unchanged.
  static CasingFormatter inert();

  const EnglishLexicon& lexicon() const noexcept { return lexicon_; }

  std::string format(std::string_view token) const;
  bool changes(std::string_view token) const { return format(token) != token; }

 private:
  // A maximal stretch of digits or of non-digits.
  struct Run {
    std::string_view text;
    bool isDigits = false;
  };

  static std::vector<Run> runs(std::string_view text);
  // Splits a letter run into listed words, longest first at each position;
  // nothing when it does not split.
  std::optional<std::vector<std::string_view>> decompose(std::string_view run) const;

  EnglishLexicon lexicon_;
};

}  // namespace brevanto
