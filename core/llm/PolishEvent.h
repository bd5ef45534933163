/*
 * Carries the result of one rewrite request to its subscribers, tagged with the request's id;
 * polished holds text only when the outcome is polished.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/llm/LLMBackendID.h"
#include "core/llm/PolishOutcome.h"

namespace brevanto {

struct PolishEvent {
  std::uint64_t requestID = 0;
  std::optional<std::string> polished;
  std::string styleID;
  LLMBackendID backend = LLMBackendID::null;
  PolishOutcome outcome = PolishOutcome::declined;

  friend bool operator==(const PolishEvent&, const PolishEvent&) = default;
};

}  // namespace brevanto
