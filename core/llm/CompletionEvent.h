/*
 * Carries the answer to one continuation request back to subscribers; requestID ties it to its
 * snapshot, and the defaults describe a declined request without text.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/llm/CompletionOutcome.h"
#include "core/llm/LLMBackendID.h"

namespace brevanto {

struct CompletionEvent {
  std::uint64_t requestID = 0;
  std::optional<std::string> completion;
  LLMBackendID backend = LLMBackendID::null;
  CompletionOutcome outcome = CompletionOutcome::declined;

  friend bool operator==(const CompletionEvent&, const CompletionEvent&) = default;
};

}  // namespace brevanto
