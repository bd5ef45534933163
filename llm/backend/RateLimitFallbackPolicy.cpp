/*
 * Pure decision over its arguments that holds no state, so the caller must remember whether the
 * fallback was applied. Any one failing condition answers false.
 */
#include "llm/backend/RateLimitFallbackPolicy.h"

namespace brevanto::llm::RateLimitFallbackPolicy {

bool shouldFallBackToMLX(LLMBackendID activeBackend, const LLMProviderAvailability& activeAvailability,
                         bool toggleEnabled, bool alreadyApplied) {
  return activeBackend == LLMBackendID::foundationModels &&
         activeAvailability.kind == LLMProviderAvailability::Kind::unavailable &&
         activeAvailability.reason == "rateLimited" && toggleEnabled && !alreadyApplied;
}

}  // namespace brevanto::llm::RateLimitFallbackPolicy
