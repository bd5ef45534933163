#pragma once

// What every back-end shares for continuations: the limits, the prompt
// frame with its examples, and the validator of a model's reply.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/llm/PolishStyleShot.h"

namespace brevanto {

namespace CompletionBudget {

inline constexpr std::int64_t minHanzi = 4;
inline constexpr std::chrono::seconds timeout{2};
// The most characters a continuation may have: the source's length within
// 8…24.
constexpr std::int64_t maxChars(std::int64_t sourceLength) {
  return sourceLength < 8 ? 8 : (sourceLength > 24 ? 24 : sourceLength);
}

}  // namespace CompletionBudget

namespace CompletionPrompt {

inline constexpr std::string_view contextLabel = "上文:";
inline constexpr std::string_view typedLabel = "已输入:";
inline constexpr std::string_view continueLabel = "续写:";
// Five ASCII commas, two CJK full stops, one space each side of 12.
inline constexpr std::string_view systemInstructions =
    "你是中文输入法的续写器。根据上文和用户已输入的半句,只补出接下来最可能的几个字,不要重复已输入的内容,"
    "不要换行,不要解释,不超过 12 个字。";

// [contextLabel context LF] typedLabel typed LF continueLabel
std::string wrap(std::string_view typed, std::string_view context);
// The four example pairs, in order.
const std::vector<PolishStyleShot>& defaultShots();

}  // namespace CompletionPrompt

struct CompletionRejection {
  enum class Kind { tooLong, empty, multiLine, inventedDigits, symbolNoise, repeatsSource };
  Kind kind = Kind::empty;
  std::int64_t chars = 0;  // tooLong
  std::int64_t max = 0;    // tooLong

  static CompletionRejection of(Kind kind) { return {kind, 0, 0}; }
  static CompletionRejection tooLong(std::int64_t chars, std::int64_t max) {
    return {Kind::tooLong, chars, max};
  }
  // "tooLong(9,8)" or the case name.
  std::string text() const;

  friend bool operator==(const CompletionRejection&, const CompletionRejection&) = default;
};

struct CompletionGateOutcome {
  struct Accepted {
    std::string text;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  std::variant<Accepted, CompletionRejection> value;

  static CompletionGateOutcome accepted(std::string text) { return {Accepted{std::move(text)}}; }
  static CompletionGateOutcome rejected(CompletionRejection rejection) { return {rejection}; }
  bool isAccepted() const { return std::holds_alternative<Accepted>(value); }
  const std::string& acceptedText() const { return std::get<Accepted>(value).text; }
  const CompletionRejection& rejection() const { return std::get<CompletionRejection>(value); }

  friend bool operator==(const CompletionGateOutcome&, const CompletionGateOutcome&) = default;
};

// Cleans a continuation (echoed labels, quotes, the typed text repeated or
// restarted) and accepts it or names why not. Pure; any thread.
class CompletionValidator {
 public:
  static const std::vector<std::string>& leakedLabels();
  static std::string normalize(std::string_view text);
  // The longest k ≤ 8 for which the source ends as the continuation begins.
  static std::optional<std::int64_t> overlapLength(std::string_view source,
                                                   std::string_view continuation);
  // Two adjacent characters of the continuation (not both allowed
  // punctuation) stand together in the source.
  static bool repeatsSource(std::string_view continuation, std::string_view source);

  CompletionGateOutcome evaluate(std::string_view output, std::string_view source) const;
};

}  // namespace brevanto
