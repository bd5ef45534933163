#pragma once

// The one interface every language-model back-end meets. The coordinators
// and the selection-polish service reach back-ends only through it and may
// call one provider from several tasks at once, so an implementation is
// safe to call from any thread. Every operation blocks its caller until it
// has an answer; a long one watches runtime::currentStopToken() and gives up
// when it is stopped. Nothing throws: a missing result always means
// "declined", and a back-end logs its own failures.

#include <optional>
#include <string>
#include <vector>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/ProviderRequests.h"

namespace brevanto {

class LLMCorrectionProvider {
 public:
  virtual ~LLMCorrectionProvider() = default;

  // Never changes during the provider's life.
  virtual LLMBackendID id() const = 0;
  virtual LLMProviderAvailability availability() = 0;
  // May take long (loading a model); reports nothing.
  virtual void prewarm() = 0;
  virtual std::optional<RankingResult> rank(const RankingRequest& request) = 0;
  virtual std::optional<CorrectionResult> correct(const CorrectionRequest& request) = 0;
  virtual std::optional<std::string> polish(const PolishRequest& request);
  virtual std::optional<std::string> complete(const CompletionRequest& request);
  // Awaited by the correction coordinator right after it switched away.
  virtual void releaseResources() = 0;
  // By default derived from id() and availability().
  virtual LLMModelLifecycle lifecycle();
  virtual std::optional<std::string> modelDisplayName() const;
  // The correction pass asks for a whole written sentence first.
  virtual bool writesBeforeRanking() const;
  virtual std::optional<std::vector<std::string>> searchClause(const ClauseSearchRequest& request);
  // The correction pass runs the deep clause search through searchClause().
  virtual bool searchesClauses() const;

 protected:
  LLMCorrectionProvider() = default;
  LLMCorrectionProvider(const LLMCorrectionProvider&) = default;
  LLMCorrectionProvider& operator=(const LLMCorrectionProvider&) = default;
};

// The back-end without a model: ready, and declines everything. Its
// lifecycle with the id `null` is `unavailable`.
class NullProvider final : public LLMCorrectionProvider {
 public:
  explicit NullProvider(LLMBackendID id_ = LLMBackendID::null) : backend(id_) {}

  LLMBackendID id() const override { return backend; }
  LLMProviderAvailability availability() override { return LLMProviderAvailability::ready(); }
  void prewarm() override {}
  std::optional<RankingResult> rank(const RankingRequest&) override { return std::nullopt; }
  std::optional<CorrectionResult> correct(const CorrectionRequest&) override {
    return std::nullopt;
  }
  void releaseResources() override {}

  LLMBackendID backend;
};

}  // namespace brevanto
