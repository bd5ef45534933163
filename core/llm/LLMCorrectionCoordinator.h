#pragma once

// The correction coordinator: turns the session's compositions into model
// corrections of the first candidate. At most one pass in flight; each new
// snapshot cancels the one before. The pass waits a debounce that follows
// the model's recent service time, builds the composition plan, reads the
// text around the caret once per composition, and either has a provider
// that writes before ranking write the whole sentence and lands it, or ranks
// clause by clause from the last to the first (and, for a provider that
// searches clauses, searches and ranks each clause again). Every request
// that is not overtaken ends with one final event.
//
// All state lives in one actor. A pass runs as a task that holds the actor
// except at its suspension points (the debounce, the context read and each
// provider call); after each it checks its own cancellation and, after a
// model call, whether its request is still the latest.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/LatticeConfig.h"
#include "core/llm/CompositionPlan.h"
#include "core/llm/CorrectionCoordinator.h"
#include "core/llm/CorrectionEngine.h"
#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "core/llm/RichContextRead.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto {

class LLMCorrectionCoordinator final : public CorrectionCoordinator {
 public:
  using Duration = runtime::Clock::Duration;
  // Blocks for the text around the caret; called on a pass's task, whose
  // stop token (runtime::currentStopToken()) it should watch.
  using RichContextReader =
      std::function<RichContextAnswer(std::int64_t maxBefore, std::int64_t maxAfter)>;

  static constexpr std::int64_t nbestLimitShort = 16;
  static constexpr std::int64_t nbestLimitLongComposition = 32;
  static constexpr std::int64_t longCompositionSyllables = 12;
  static constexpr Duration defaultDebounce = std::chrono::milliseconds(180);
  static constexpr Duration defaultDebounceCeiling = std::chrono::milliseconds(500);
  static constexpr std::int64_t searchBeamWidth = 8;
  static constexpr std::int64_t searchResults = 8;
  static constexpr std::int64_t writeCandidateCount = 4;
  static constexpr std::int64_t richContextBeforeChars = 200;
  static constexpr std::int64_t richContextAfterChars = 80;
  static constexpr std::size_t searchCacheCapacity = 64;

  struct SearchKey {
    std::string context;
    std::string codes;
    friend auto operator<=>(const SearchKey&, const SearchKey&) = default;
  };

  struct Options {
    Duration debounce = defaultDebounce;
    Duration debounceCeiling = defaultDebounceCeiling;
    // The debounce waits on this clock.
    const runtime::Clock* clock = &runtime::SteadyClock::shared();
    // Model latencies are measured on this monotonic clock; tests that
    // simulate latency pass their manual clock.
    const runtime::Clock* latencyClock = &runtime::SteadyClock::shared();
    RichContextReader richContext;  // none: the snapshot's own context
    std::optional<CorrectionValidator> validator;
    // Told on the pass's task when a pass that asked the provider ended:
    // its status may have changed (a rate limit, a model loaded on demand,
    // the last rank).
    std::function<void()> passEnded;
  };

  LLMCorrectionCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                           std::shared_ptr<const CorrectionEngine> engine, LatticeConfig config,
                           Options options);
  // Cancels the pass in flight and waits for it.
  ~LLMCorrectionCoordinator() override;
  LLMCorrectionCoordinator(const LLMCorrectionCoordinator&) = delete;
  LLMCorrectionCoordinator& operator=(const LLMCorrectionCoordinator&) = delete;

  // --- What the session uses ---

  runtime::EventStream<CorrectionEvent> subscribe(std::uint64_t ticket) override;
  // The stored ticket plus one.
  runtime::EventStream<CorrectionEvent> subscribe();
  void onCompositionChanged(CompositionSnapshot snapshot) override;
  void cancelPending() override;

  // --- What the composition root uses ---

  // Waits for the current provider's prewarm().
  void prewarm();
  // Cancels the pass, forgets the latest request, the telemetry and the
  // search cache, switches, then waits for the old provider's
  // releaseResources().
  void setProvider(std::shared_ptr<LLMCorrectionProvider> provider);
  LLMRuntimeStatus currentBackendStatus();

  // --- Read-outs ---

  Duration adaptiveDebounce() const;
  std::optional<double> serviceTimeEWMA() const;
  std::optional<RankTelemetry> lastRank() const;
  std::vector<SearchKey> searchCacheOrder() const;
  std::optional<std::vector<std::string>> cachedSearch(const SearchKey& key) const;
  // A pass is running (started and not yet ended).
  bool isBusy() const;
  // Waits (real time, a guard for tests) until no pass runs; false when the
  // patience ran out.
  bool waitUntilIdle(std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

  // --- Rules, as pure functions ---

  static std::int64_t nbestLimit(std::int64_t syllableCount);
  // Half the average, truncated to milliseconds, within [debounce, ceiling].
  static Duration adaptiveDebounce(std::optional<double> serviceTimeEWMA, Duration debounce,
                                   Duration ceiling);
  // A sample above 0 updates the average: the first becomes it, later ones
  // weigh 0.3 against 0.7.
  static std::optional<double> updatedAverage(std::optional<double> average, std::int64_t sampleMs);
  // The characters each syllable of the clause may take in a clause search;
  // nothing when the keys are odd, the reading is not one Hanzi per
  // syllable, or a code has no single characters.
  static std::optional<std::vector<std::vector<std::string>>> searchSyllables(
      const CompositionClause& clause, const CorrectionEngine& engine,
      const UserBoostOverlay& overlay);

 private:
  struct State;
  struct Pass;

  void runTask(const CompositionSnapshot& snapshot, std::stop_token stop);
  void runRanking(State& s, const CompositionSnapshot& snapshot, std::stop_token stop);
  // False when the pass ended during the clause work.
  bool runSweep(State& s, Pass& pass, std::stop_token stop);
  bool runDeepSearch(State& s, Pass& pass, std::stop_token stop);
  RichContextAnswer richContext(State& s, const CompositionSnapshot& snapshot);
  void rememberSearch(State& s, std::vector<std::string> results, const SearchKey& key);
  void feedServiceTime(State& s, std::int64_t sampleMs);
  void deliver(State& s, CorrectionEvent event);
  void landChoice(State& s, Pass& pass, const CompositionClause& clause, const std::string& choice,
                  std::int64_t bestIndex);
  std::int64_t elapsedMs(runtime::Clock::Instant since) const;

  const runtime::Clock& clock_;
  const runtime::Clock& latencyClock_;
  const std::function<void()> passEnded_;
  std::unique_ptr<runtime::Actor<State>> actor_;
  // Passes started and not yet ended, the cancelled ones included.
  std::atomic<std::int64_t> activeTasks_{0};
};

}  // namespace brevanto
