#pragma once

// Cleans a model's polish answer (echoed frame labels, enclosing quotes)
// and decides whether it may be shown: one line (or no more lines than the
// source), within the style's length band, no number the source lacks, and
// no symbol that is neither Hanzi, allowed punctuation, emoji nor in the
// source. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/llm/PolishStyle.h"

namespace brevanto {

struct PolishRejection {
  enum class Kind { tooLong, digitRuns, empty, multiLine, symbolNoise };
  Kind kind = Kind::empty;
  std::int64_t chars = 0;   // tooLong
  std::int64_t max = 0;     // tooLong
  std::int64_t source = 0;  // digitRuns
  std::int64_t output = 0;  // digitRuns

  static PolishRejection of(Kind kind) { return {kind, 0, 0, 0, 0}; }
  static PolishRejection tooLong(std::int64_t chars, std::int64_t max) {
    return {Kind::tooLong, chars, max, 0, 0};
  }
  static PolishRejection digitRuns(std::int64_t source, std::int64_t output) {
    return {Kind::digitRuns, 0, 0, source, output};
  }
  // "tooLong(9,max8)", "digitRuns(1,2)", or the case name.
  std::string text() const;

  friend bool operator==(const PolishRejection&, const PolishRejection&) = default;
};

struct PolishGateOutcome {
  struct Accepted {
    std::string text;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  std::variant<Accepted, PolishRejection> value;

  static PolishGateOutcome accepted(std::string text) { return {Accepted{std::move(text)}}; }
  static PolishGateOutcome rejected(PolishRejection rejection) { return {rejection}; }
  bool isAccepted() const { return std::holds_alternative<Accepted>(value); }
  const std::string& acceptedText() const { return std::get<Accepted>(value).text; }
  const PolishRejection& rejection() const { return std::get<PolishRejection>(value); }

  friend bool operator==(const PolishGateOutcome&, const PolishGateOutcome&) = default;
};

class PolishValidator {
 public:
  // The 42 marks allowed whether or not the source has them; shared with the
  // completion validator.
  static const std::vector<std::string>& allowedPunctuation();
  static bool isAllowedPunctuation(std::string_view character);
  // The text's characters in composed form, for membership tests.
  static std::set<std::string, std::less<>> canonicalCharacters(std::string_view text);
  static const std::vector<std::string>& leakedLabels();
  // Opening and closing marks, in the order they are tried.
  static const std::vector<std::pair<std::string, std::string>>& quotePairs();

  // Trimmed; then up to 8 passes of removing leading labels and one
  // enclosing quote pair, until a pass changes nothing.
  static std::string normalize(std::string_view text);
  // The same passes with another table of labels (the completion
  // validator's).
  static std::string stripFrame(std::string_view text, const std::vector<std::string>& labels);
  // Non-empty lines.
  static std::int64_t lineCount(std::string_view text);
  // A line-break character (first scalar U+000A…U+000D, U+0085, U+2028,
  // U+2029).
  static bool isLineBreak(std::string_view character);

  PolishGateOutcome evaluate(std::string_view answer, std::string_view source,
                             const PolishStyle& style, bool allowLineBreaks) const;
};

namespace SelectionPolish {

inline constexpr std::int64_t maxSourceChars = 2000;

struct Refusal {
  enum class Kind { tooLong, noSelection, blank };
  Kind kind = Kind::noSelection;
  std::int64_t chars = 0;
  std::int64_t max = 0;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The selection unchanged, or why it is not sent.
std::variant<std::string, Refusal> precheck(const std::optional<std::string>& selection);
// Only an over-long selection is reported to the user.
bool isWorthReporting(const Refusal& refusal);

}  // namespace SelectionPolish

}  // namespace brevanto
