#pragma once

#include <cstdint>
#include <optional>

#include "core/llm/CorrectionOutcome.h"

namespace brevanto {

// The record of the last correction request.
struct RankTelemetry {
  CorrectionOutcome outcome = CorrectionOutcome::declined;
  std::int64_t latencyMs = 0;                // model time
  std::int64_t candidateCount = 0;           // readings on offer
  std::optional<std::int64_t> chosenIndex;   // the reading chosen, from 0
  std::int64_t contextChars = 0;             // characters of preceding context sent
  bool contextFromAccessibility = false;     // the context came from the rich-context read

  friend bool operator==(const RankTelemetry&, const RankTelemetry&) = default;
};

}  // namespace brevanto
