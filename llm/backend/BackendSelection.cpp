/*
 * Keeps the provider in use and replaces it, either on request or when the rate-limit policy asks
 * for the local model. Two locks divide the work: the outer one spans building a provider and
 * announcing it, so announcements follow the order of the decisions, and the inner one guards the
 * pointer and the fallback flag for short reads and writes.
 */
#include "llm/backend/BackendSelection.h"

#include "llm/backend/RateLimitFallbackPolicy.h"

namespace brevanto::llm {

BackendSelection::BackendSelection(Handoff handoff) : handoff_(std::move(handoff)) {}

// Expects the caller to hold handoffMutex_. The inner lock is released before the callback runs,
// so the callback may ask for current(); calling resolve() from it would deadlock, as the outer
// mutex is not recursive.
void BackendSelection::handOver(std::shared_ptr<LLMCorrectionProvider> provider) {
  {
    std::lock_guard lock(mutex_);
    current_ = provider;
  }
  if (handoff_) handoff_(provider);
}

std::shared_ptr<LLMCorrectionProvider> BackendSelection::resolve(const LLMProviderFactory& factory,
                                                                 LLMBackendPreference preference) {
  std::lock_guard order(handoffMutex_);
  std::shared_ptr<LLMCorrectionProvider> provider = factory.makeProvider(preference);
  handOver(provider);
  return provider;
}

bool BackendSelection::refreshed(const LLMRuntimeStatus& active, bool switchEnabled,
                                 const LLMProviderFactory& factory) {
  std::lock_guard order(handoffMutex_);
  {
    std::lock_guard lock(mutex_);
    if (!RateLimitFallbackPolicy::shouldFallBackToMLX(active.id, active.availability, switchEnabled,
                                                      didApplyRateLimitFallback_)) {
      return false;
    }
    // Set under the same lock as the policy check, so two refreshes cannot both pass it.
    didApplyRateLimitFallback_ = true;
  }
  handOver(factory.makeMLXProvider());
  return true;
}

bool BackendSelection::switchChanged(const LLMRuntimeStatus& active, bool switchEnabled,
                                     const LLMProviderFactory& factory) {
  {
    std::lock_guard lock(mutex_);
    // Cleared in its own scope because refreshed() locks mutex_ again.
    didApplyRateLimitFallback_ = false;
  }
  return refreshed(active, switchEnabled, factory);
}

bool BackendSelection::didApplyRateLimitFallback() const {
  std::lock_guard lock(mutex_);
  return didApplyRateLimitFallback_;
}

std::shared_ptr<LLMCorrectionProvider> BackendSelection::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

LLMBackendID BackendSelection::currentID() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->id() : LLMBackendID::null;
}

}  // namespace brevanto::llm
