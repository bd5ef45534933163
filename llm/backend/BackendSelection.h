#pragma once

// The composition root's hold on the active back-end: resolves the stored
// preference into a provider and hands it to the coordinators, and applies
// the rate-limit fallback. The fallback happens at most once per process
// until the user changes its switch: resolving again does not clear it.
// Any thread; the hand-off runs on the caller's thread, one at a time.

#include <functional>
#include <memory>
#include <mutex>

#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "llm/backend/LLMBackendPreference.h"
#include "llm/backend/LLMProviderFactory.h"

namespace brevanto::llm {

class BackendSelection {
 public:
  using Handoff = std::function<void(const std::shared_ptr<LLMCorrectionProvider>&)>;

  explicit BackendSelection(Handoff handoff);

  // A new provider from `factory` for `preference`, handed over.
  std::shared_ptr<LLMCorrectionProvider> resolve(const LLMProviderFactory& factory, LLMBackendPreference preference);
  // After a refresh of the active back-end's status: when the policy says
  // so, marks the fallback applied and hands over `factory`'s local-model
  // provider without resolving the preference. True when it did.
  bool refreshed(const LLMRuntimeStatus& active, bool switchEnabled, const LLMProviderFactory& factory);
  // The switch was changed (and stored by the caller): the fallback may
  // happen once more; the policy is applied again at once.
  bool switchChanged(const LLMRuntimeStatus& active, bool switchEnabled, const LLMProviderFactory& factory);

  bool didApplyRateLimitFallback() const;
  // The provider last handed over; none before the first resolution.
  std::shared_ptr<LLMCorrectionProvider> current() const;
  LLMBackendID currentID() const;

 private:
  void handOver(std::shared_ptr<LLMCorrectionProvider> provider);

  Handoff handoff_;
  std::mutex handoffMutex_;  // one hand-off at a time, in order
  mutable std::mutex mutex_;
  std::shared_ptr<LLMCorrectionProvider> current_;
  bool didApplyRateLimitFallback_ = false;
};

}  // namespace brevanto::llm
