#pragma once

// A deterministic provider for coordinator tests. Answers come from
// per-operation queues, then from a matcher, else the call declines. Every
// request is recorded. A call may be held at a barrier until the test
// releases it, either giving up when its task is stopped (as a well-behaved
// back-end does) or ignoring the stop. Latency is simulated by advancing a
// manual clock inside the call. Safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/LLMCorrectionProvider.h"
#include "platform/runtime/Clock.h"

namespace brevanto::testing {

class ScriptedProvider final : public LLMCorrectionProvider {
 public:
  using Duration = std::chrono::steady_clock::duration;
  enum class Operation { rank, correct, search, polish, complete };

  struct Config {
    LLMBackendID id = LLMBackendID::mlx;
    bool writesBeforeRanking = false;
    bool searchesClauses = false;
    LLMProviderAvailability availability = LLMProviderAvailability::ready();
    std::optional<LLMModelLifecycle> lifecycle;  // none: the derived one
    std::optional<std::string> modelName;
  };

  ScriptedProvider() : ScriptedProvider(Config{}) {}
  explicit ScriptedProvider(Config config, runtime::ManualClock* clock = nullptr);

  // --- Answers ---

  void queueRank(std::optional<std::int64_t> bestIndex, Duration latency = Duration::zero());
  void queueCorrect(std::optional<std::string> text, Duration latency = Duration::zero());
  void queueSearch(std::optional<std::vector<std::string>> texts,
                   Duration latency = Duration::zero());
  void queuePolish(std::optional<std::string> text, Duration latency = Duration::zero());
  void queueComplete(std::optional<std::string> text, Duration latency = Duration::zero());
  // Used once a queue is empty.
  void onRank(std::function<std::optional<RankingResult>(const RankingRequest&)> matcher);
  void onCorrect(std::function<std::optional<std::string>(const CorrectionRequest&)> matcher);

  // --- The barrier ---

  // Holds every later call of `operation` until release(); a held call
  // that honours the stop returns nothing as soon as its task is stopped.
  void hold(Operation operation, bool honourStop = true);
  void release(Operation operation);
  // Blocks (real time, a guard) until `count` calls of `operation` are held.
  bool waitUntilHeld(Operation operation, std::size_t count = 1,
                     std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

  // --- Records ---

  std::vector<RankingRequest> rankRequests() const;
  std::vector<CorrectionRequest> correctRequests() const;
  std::vector<ClauseSearchRequest> searchRequests() const;
  std::vector<PolishRequest> polishRequests() const;
  std::vector<CompletionRequest> completeRequests() const;
  // "rank", "correct", "search", "prewarm", "release", "availability",
  // "lifecycle" in call order.
  std::vector<std::string> calls() const;
  std::int64_t releaseCount() const;

  // --- The contract ---

  LLMBackendID id() const override { return config_.id; }
  LLMProviderAvailability availability() override;
  void prewarm() override;
  std::optional<RankingResult> rank(const RankingRequest& request) override;
  std::optional<CorrectionResult> correct(const CorrectionRequest& request) override;
  std::optional<std::string> polish(const PolishRequest& request) override;
  std::optional<std::string> complete(const CompletionRequest& request) override;
  void releaseResources() override;
  LLMModelLifecycle lifecycle() override;
  std::optional<std::string> modelDisplayName() const override { return config_.modelName; }
  bool writesBeforeRanking() const override { return config_.writesBeforeRanking; }
  std::optional<std::vector<std::string>> searchClause(const ClauseSearchRequest& request) override;
  bool searchesClauses() const override { return config_.searchesClauses; }

 private:
  template <class T>
  struct Answer {
    T value;
    Duration latency;
  };
  struct Barrier {
    bool holding = false;
    bool honourStop = true;
    std::size_t held = 0;
  };

  // False when a stop ended the wait at the barrier.
  bool passBarrier(Operation operation, std::unique_lock<std::mutex>& lock);
  void simulate(Duration latency);
  Barrier& barrier(Operation operation);

  Config config_;
  runtime::ManualClock* clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::deque<Answer<std::optional<std::int64_t>>> ranks_;
  std::deque<Answer<std::optional<std::string>>> corrects_;
  std::deque<Answer<std::optional<std::vector<std::string>>>> searches_;
  std::function<std::optional<RankingResult>(const RankingRequest&)> rankMatcher_;
  std::function<std::optional<std::string>(const CorrectionRequest&)> correctMatcher_;
  // A queued text answer after the barrier; nothing when stopped there.
  std::optional<std::string> answerText(Operation operation,
                                        std::deque<Answer<std::optional<std::string>>>& queue,
                                        std::unique_lock<std::mutex>& lock);

  Barrier barriers_[5];
  std::deque<Answer<std::optional<std::string>>> polishes_;
  std::deque<Answer<std::optional<std::string>>> completes_;
  std::vector<PolishRequest> polishRequests_;
  std::vector<CompletionRequest> completeRequests_;
  std::vector<RankingRequest> rankRequests_;
  std::vector<CorrectionRequest> correctRequests_;
  std::vector<ClauseSearchRequest> searchRequests_;
  std::vector<std::string> calls_;
  std::int64_t releases_ = 0;
};

}  // namespace brevanto::testing
