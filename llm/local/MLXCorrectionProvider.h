#pragma once

// The model back-end "mlx": the provider contract over a local model runner.
// Around every model call it adds what the runner does not: one call at a
// time (a first-come-first-served gate held for the whole call), loading on
// first use (one load shared by every caller), a time-out per call, a
// decline instead of an error with a log line naming the reason, and an
// unload of the model once it has gone unused for the idle time.
//
// Ranking adds the engine's own score, weighted by mu, to each candidate's
// log-likelihood and picks the first strict maximum; the result carries the
// raw log-likelihoods. The time-out does not cover loading. Log lines carry
// numbers, counts, durations and error texts, never the request's texts.
//
// The idle timer sleeps on the provider's clock, and the idle time is
// measured on the same clock, so a test's manual clock drives both.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "llm/models/CorrectionModelRunner.h"
#include "llm/models/MLXModelState.h"
#include "platform/runtime/Clock.h"

namespace brevanto::llm {

class MLXCorrectionProvider final : public LLMCorrectionProvider {
 public:
  using Duration = runtime::Clock::Duration;

  // Characters before the caret used by ranking, clause search and completion.
  static constexpr std::int64_t scoringContextMaxChars = 120;
  static constexpr std::int64_t defaultScoringSuffixMaxChars = 80;
  static constexpr double defaultMu = 1.0;

  // Starts unloaded and loads nothing. `clock` must outlive the provider.
  MLXCorrectionProvider(std::shared_ptr<CorrectionModelRunner> runner, CorrectionPromptBuilder promptBuilder,
                        Duration idleUnload, Duration perCorrectionTimeout, Duration polishTimeout, double mu,
                        std::int64_t scoringSuffixMaxChars, const runtime::Clock& clock,
                        ModelLoadProgressSink loadProgress);
  ~MLXCorrectionProvider() override;
  MLXCorrectionProvider(const MLXCorrectionProvider&) = delete;
  MLXCorrectionProvider& operator=(const MLXCorrectionProvider&) = delete;

  LLMBackendID id() const override { return LLMBackendID::mlx; }
  LLMProviderAvailability availability() override;
  // Loads without the gate; a failure shows only in state() and lifecycle().
  // Does not start the idle timer.
  void prewarm() override;
  std::optional<RankingResult> rank(const RankingRequest& request) override;
  std::optional<CorrectionResult> correct(const CorrectionRequest& request) override;
  std::optional<std::string> polish(const PolishRequest& request) override;
  std::optional<std::string> complete(const CompletionRequest& request) override;
  void releaseResources() override;
  LLMModelLifecycle lifecycle() override;
  std::optional<std::string> modelDisplayName() const override;
  bool writesBeforeRanking() const override { return false; }
  std::optional<std::vector<std::string>> searchClause(const ClauseSearchRequest& request) override;
  bool searchesClauses() const override { return true; }

  // Unloads when the model is ready and unused for the idle time.
  void unloadIfIdle();

  MLXModelState state();
  std::optional<runtime::Clock::Instant> lastUsed();
  Duration idleUnload() const noexcept;
  Duration perCorrectionTimeout() const noexcept;
  Duration polishTimeout() const noexcept;
  double mu() const noexcept;
  std::int64_t scoringSuffixMaxChars() const noexcept;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace brevanto::llm
