#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/llm/CorrectionOutcome.h"
#include "core/llm/LLMBackendID.h"

namespace brevanto {

// One step of a correction pass: partial events as clauses land, then one
// final event per request.
struct CorrectionEvent {
  std::uint64_t requestID = 0;
  std::string engineBest;
  std::optional<std::string> corrected;
  std::map<std::int64_t, std::string> clauseTexts;  // clause index → model text
  LLMBackendID backend = LLMBackendID::null;
  CorrectionOutcome outcome = CorrectionOutcome::declined;
  bool isFinal = false;

  friend bool operator==(const CorrectionEvent&, const CorrectionEvent&) = default;
};

}  // namespace brevanto
