#pragma once

// The process's one local language model: its state, the one load that
// every caller shares (the snapshot through the Downloader, then the weights
// through the runtime), progress with logged milestones, the availability
// and lifecycle answers, the warm load at start-up, unloading, and the work
// done on the loaded model: generation, candidate scoring and clause search.
//
// The manager is an actor: every operation enters its state alone and gives
// it up while it waits (for a load, for the model), so other callers go on
// meanwhile. Model work runs inside the container's serialised access, not
// on the manager. The load runs as a task of its own that holds the manager
// weakly until it starts; progress reports arrive on the downloader's and the
// runtime's threads and change the state only while their load is the one
// registered and no model is held.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/ProviderRequests.h"
#include "llm/local/CandidateScoring.h"
#include "llm/local/ClauseBeamSearch.h"
#include "llm/model/ChatSession.h"
#include "llm/model/ModelContainer.h"
#include "llm/models/CorrectionModelRunner.h"
#include "llm/models/Downloader.h"
#include "llm/models/MLXModelManaging.h"
#include "llm/models/MLXModelState.h"
#include "platform/runtime/Clock.h"

namespace brevanto::llm {

// Lets each whole percent of one phase through once, whichever thread
// reports it.
class PercentGate {
 public:
  // p = floor(fraction × 100): true, and p remembered, when p is above the
  // last percent let through. A fraction that is not finite or whose percent
  // does not fit a signed 64-bit integer passes nothing.
  bool crossedWholePercent(double fraction);

 private:
  std::mutex lock_;
  std::int64_t lastPercent_ = -1;
};

class MLXModelManager final : public MLXModelManaging {
 public:
  using Container = std::shared_ptr<ModelContainer>;
  using Duration = runtime::Clock::Duration;
  using WallTime = std::chrono::system_clock::time_point;
  using WallClock = std::function<WallTime()>;
  // Reads a snapshot folder into a container; `progress` takes the
  // completed fraction of the weights, from the loading thread.
  using WeightLoader =
      std::function<Container(const std::filesystem::path& folder, const std::function<void(double)>& progress)>;
  using ScoringError = llm::ScoringError;
  using HanziTokenIndex = llm::HanziTokenIndex;

  static constexpr std::int64_t defaultGPUCacheLimitBytes = 33'554'432;  // 32 MiB
  static constexpr std::chrono::seconds defaultIdleTimeout{720};
  // After a failed load, how long every further load gives the same failure
  // without trying again (an offline machine is not asked once a keystroke).
  static constexpr std::chrono::seconds defaultRetryBackoff{60};

  // Where a load may take the snapshot from. Typing never starts a download:
  // only the user does, through the model tool.
  enum class SnapshotSource { localOnly, localOrDownload };

  // The computations run on the loaded model, inside its serialised access:
  // the scoring and clause-search functions unless a test puts its own.
  struct ModelWork {
    std::function<std::vector<double>(LoadedModel&, const std::string&, const std::vector<std::string>&,
                                      const std::string&)>
        logLikelihoods;
    std::function<HanziTokenIndex(LoadedModel&)> hanziTokenIndex;
    std::function<std::vector<std::string>(LoadedModel&, const HanziTokenIndex&, const std::string&,
                                           const std::vector<std::vector<std::string>>&, std::int64_t,
                                           std::int64_t)>
        searchClause;
  };

  // What the product takes from the system; tests put their own.
  struct Environment {
    // Measures load durations (the steady clock when absent).
    const runtime::Clock* clock = nullptr;
    // Stamps the last use and measures idleness (the system clock when empty).
    WallClock wallClock;
    // ModelContainer::load when empty.
    WeightLoader loader;
    // The Documents lookup root the weight size is also read from
    // (MLXModelPaths::documentsHuggingFaceCache() when absent).
    std::optional<std::filesystem::path> documentsHuggingFaceCache;
    ModelWork work;
    SnapshotSource snapshotSource = SnapshotSource::localOnly;
    Duration retryBackoff = defaultRetryBackoff;
  };

  MLXModelManager(std::string modelID, std::filesystem::path cacheDirectory, std::string modelsBaseURL,
                  Duration idleTimeout, std::shared_ptr<Downloader> downloader,
                  CorrectionPromptBuilder promptBuilder, std::int64_t gpuCacheLimitBytes);
  MLXModelManager(std::string modelID, std::filesystem::path cacheDirectory, std::string modelsBaseURL,
                  Duration idleTimeout, std::shared_ptr<Downloader> downloader,
                  CorrectionPromptBuilder promptBuilder, std::int64_t gpuCacheLimitBytes, Environment environment);
  ~MLXModelManager() override;
  MLXModelManager(const MLXModelManager&) = delete;
  MLXModelManager& operator=(const MLXModelManager&) = delete;

  // --- Loading and lifetime ---

  MLXModelState state();
  // False only while the state is failed.
  bool isUsable() override;
  std::string modelID() const override;
  bool isLoaded();
  // ready while a model is held; else availableOnDemand when the snapshot
  // is on disk; else needsDownload without a size. The state is not asked.
  LLMProviderAvailability availabilityProbe() override;
  LLMModelLifecycle lifecycle();
  // Loads only a snapshot already on disk; whether a model is held after.
  // Never throws.
  bool warmLoadIfCached() override;
  bool wouldHitLocalCache();
  // The held model, or the one load's result (started here, or joined with
  // no progress of this caller's). Throws the load's error; within the
  // back-off after a failed load, that failure again without a new attempt.
  // With localOnly and no snapshot on disk it fails with notFoundLocally.
  Container loadIfNeeded(ModelLoadProgressSink progress = nullptr);
  // Unloads when the model has not been used for idleTimeout.
  void unloadIfIdle();
  // Cancels a load in flight and releases the model; its weights go back to
  // the system once no generation holds them any more.
  void unload();

  // --- Generation ---

  // {"enable_thinking": false}, handed to every generating chat session.
  static const TemplateContext& thinkingDisabledContext();
  // One greedy chat exchange after the prompt builder's example pairs;
  // reads only request.maxNewTokens. Stops when the calling task is
  // cancelled (throwing runtime::CancellationError).
  std::string run(const CorrectionRequest& request, const std::string& systemInstructions,
                  const std::string& userPrompt);
  // The same after `shots` as the example pairs, with `maxTokens`.
  std::string polish(const std::string& systemInstructions, const std::vector<CorrectionPromptBuilder::Shot>& shots,
                     std::int64_t maxTokens, const std::string& userPrompt);
  // A bare chat session over the loaded model (runtime defaults).
  ChatSession acquireSession(ModelLoadProgressSink progress = nullptr);

  // --- Scoring and clause search ---

  // One log-likelihood per candidate; empty at once for no candidates.
  std::vector<double> score(const std::string& context, const std::vector<std::string>& candidates,
                            const std::string& suffix);
  // Readings best first; builds the Hanzi token index on first use.
  std::vector<std::string> searchClause(const std::string& context,
                                        const std::vector<std::vector<std::string>>& syllables,
                                        std::int64_t beamWidth, std::int64_t results);

  static std::vector<double> logLikelihoods(ModelContainer& container, const std::string& context,
                                            const std::vector<std::string>& candidates, const std::string& suffix);
  static HanziTokenIndex hanziTokenIndex(ModelContainer& container);
  static std::vector<std::string> searchClause(ModelContainer& container, const HanziTokenIndex& index,
                                               const std::string& context,
                                               const std::vector<std::vector<std::string>>& syllables,
                                               std::int64_t beamWidth, std::int64_t results);
  static std::int32_t documentStartToken(const Tokenizer& tokenizer) { return llm::documentStartToken(tokenizer); }
  static std::vector<std::int32_t> startPromptTokens(const Tokenizer& tokenizer) {
    return llm::startPromptTokens(tokenizer);
  }

  // --- Read-outs ---

  std::optional<WallTime> lastUsed();
  bool hasHanziTokenIndex();
  const std::filesystem::path& cacheDirectory() const noexcept;
  const std::string& modelsBaseURL() const noexcept;
  Duration idleTimeout() const noexcept;
  std::int64_t gpuCacheLimitBytes() const noexcept;
  // The safetensors bytes of the snapshot in our cache, else in the
  // Documents root; 0 when neither has any (a hub snapshot counts 0).
  std::int64_t weightBytesOnDisk() const;
  // Logs "load progress" at 0, 25, 50 and 75 percent and above 99.
  static void logMilestone(ModelLoadPhase phase, double fraction, const std::string& modelID);

 private:
  struct Shared;
  Container loaded(ModelLoadProgressSink progress);
  void stampLastUse();

  std::shared_ptr<Shared> shared_;
};

}  // namespace brevanto::llm
