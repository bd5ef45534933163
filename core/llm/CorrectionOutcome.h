#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace brevanto {

// How a sentence-correction request ended.
enum class CorrectionOutcome { corrected, written, agreed, declined, singleCandidate, noContext };

inline constexpr std::array<CorrectionOutcome, 6> allCorrectionOutcomes = {
    CorrectionOutcome::corrected, CorrectionOutcome::written,         CorrectionOutcome::agreed,
    CorrectionOutcome::declined,  CorrectionOutcome::singleCandidate, CorrectionOutcome::noContext};

// The case name, which is also the raw value log lines write.
constexpr std::string_view logWord(CorrectionOutcome outcome) {
  switch (outcome) {
    case CorrectionOutcome::corrected: return "corrected";
    case CorrectionOutcome::written: return "written";
    case CorrectionOutcome::agreed: return "agreed";
    case CorrectionOutcome::declined: return "declined";
    case CorrectionOutcome::singleCandidate: return "singleCandidate";
    case CorrectionOutcome::noContext: return "noContext";
  }
  return "declined";
}

constexpr std::string_view rawValue(CorrectionOutcome outcome) { return logWord(outcome); }

// The outcome whose raw value is exactly `raw`.
constexpr std::optional<CorrectionOutcome> correctionOutcome(std::string_view raw) {
  for (CorrectionOutcome outcome : allCorrectionOutcomes) {
    if (rawValue(outcome) == raw) return outcome;
  }
  return std::nullopt;
}

}  // namespace brevanto
