#pragma once

// When the local model stands in for a rate-limited system model: only
// while the system model is the active back-end and reports "rateLimited",
// the user's switch ("BrevantoFallbackOnRateLimit") is on, and the fallback
// has not been applied yet in this process.

#include <string_view>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMProviderAvailability.h"

namespace brevanto::llm::RateLimitFallbackPolicy {

inline constexpr std::string_view switchKey = "BrevantoFallbackOnRateLimit";

bool shouldFallBackToMLX(LLMBackendID activeBackend, const LLMProviderAvailability& activeAvailability,
                         bool toggleEnabled, bool alreadyApplied);

}  // namespace brevanto::llm::RateLimitFallbackPolicy
