#pragma once

// The acceptance gate for one polished transcript: the answer is trimmed,
// empty, fenced and preamble answers and answers of implausible length are
// refused, and then answer and transcript must hold the same words, numbers
// and symbols once both have gone through the same speech-cleaning rules.

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace brevanto {

struct VoicePolishRejection {
  enum class Kind { lengthOutOfBand, empty, fenced, preamble, changedDetails };

  static VoicePolishRejection lengthOutOfBand(std::int64_t chars, std::int64_t min, std::int64_t max) {
    return {Kind::lengthOutOfBand, chars, min, max};
  }
  static VoicePolishRejection empty() { return {Kind::empty}; }
  static VoicePolishRejection fenced() { return {Kind::fenced}; }
  static VoicePolishRejection preamble() { return {Kind::preamble}; }
  static VoicePolishRejection changedDetails() { return {Kind::changedDetails}; }

  Kind kind = Kind::empty;
  // Only for lengthOutOfBand.
  std::int64_t chars = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;

  bool operator==(const VoicePolishRejection&) const = default;
};

// accepted(trimmed answer) or rejected(why).
struct VoicePolishGateOutcome {
  static VoicePolishGateOutcome accepted(std::string text) { return {std::move(text), std::nullopt}; }
  static VoicePolishGateOutcome rejected(VoicePolishRejection why) { return {{}, why}; }

  bool isAccepted() const noexcept { return !rejection.has_value(); }

  std::string acceptedText;
  std::optional<VoicePolishRejection> rejection;

  bool operator==(const VoicePolishGateOutcome&) const = default;
};

class VoicePolishValidator {
 public:
  static constexpr double minLengthFactor = 0.4;
  static constexpr double maxLengthFactor = 2.0;

  VoicePolishGateOutcome evaluate(std::string_view answer, std::string_view transcript) const;

  // The log text of a rejection: "empty", "lengthOutOfBand(3,4...20)".
  static std::string describe(const VoicePolishRejection& rejection);
  static std::string normalize(std::string_view text);

  // The steps of the content comparison, exposed for tests and tools.
  static std::string cleanSpeech(std::string_view text);
  static std::vector<std::string> clauses(std::string_view text);
  static bool preservesDetails(std::string_view answer, std::string_view transcript);
};

}  // namespace brevanto
