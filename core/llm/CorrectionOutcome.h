#pragma once

#include <string_view>

namespace brevanto {

// How a sentence-correction request ended.
enum class CorrectionOutcome { corrected, written, agreed, declined, singleCandidate, noContext };

// The case name, as log lines write it.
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

}  // namespace brevanto
