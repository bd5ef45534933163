#pragma once

// Scripted stand-ins for the local model's collaborators: a snapshot
// interface whose downloads report and block on command, a weight loader
// that reports the weight phase, a runner for the provider, and a planted
// chat model (tests/llm/fixtures/PlantedChatModel.h).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "llm/local/MLXModelManager.h"
#include "llm/models/CorrectionModelRunner.h"
#include "llm/models/Downloader.h"
#include "tests/llm/fixtures/PlantedChatModel.h"

namespace brevanto::llm::testing {

// Opens once; waiters block until then or until their stop token fires.
class Latch {
 public:
  void open();
  // True when opened, false when `stop` came first.
  bool wait(std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
};

class ScriptedDownloader final : public Downloader {
 public:
  std::filesystem::path ensureModel(const std::string& id, const std::string& modelsBaseURL,
                                    const std::filesystem::path& cacheDirectory,
                                    const DownloadProgress& progress) override;
  bool hasLocalModel(const std::string& id, const std::filesystem::path& cacheDirectory) const override;

  std::atomic<bool> local{false};
  std::filesystem::path folder = "/nonexistent/snapshot";
  std::vector<double> reports;
  // Called after each report, on the load's thread.
  std::function<void(double)> afterReport;
  // When set, ensureModel waits for it (or for the load's cancellation)
  // before reporting.
  std::shared_ptr<Latch> hold;
  // When the load was cancelled while held: throw (true) or carry on.
  bool throwOnCancel = true;
  std::vector<double> reportsAfterHold;
  std::exception_ptr error;

  std::atomic<int> calls{0};
  Latch entered;
};

// A loader that reports `reports` and returns an empty container.
struct ScriptedLoader {
  std::vector<double> reports;
  std::function<void(double)> afterReport;
  std::exception_ptr error;
  std::atomic<int> calls{0};
  std::vector<std::weak_ptr<ModelContainer>> made;
  std::mutex mutex;

  MLXModelManager::WeightLoader loader();
};

class ScriptedRunner final : public CorrectionModelRunner {
 public:
  void load(ModelLoadProgressSink progress) override;
  std::string run(const CorrectionRequest& request, const std::string& systemInstructions,
                  const std::string& userPrompt) override;
  std::vector<double> score(const std::string& context, const std::vector<std::string>& candidates,
                            const std::string& suffix) override;
  std::vector<std::string> searchClause(const std::string& context,
                                        const std::vector<std::vector<std::string>>& syllables,
                                        std::int64_t beamWidth, std::int64_t results) override;
  std::string polish(const std::string& systemInstructions, const std::vector<CorrectionPromptBuilder::Shot>& shots,
                     std::int64_t maxTokens, const std::string& userPrompt) override;
  void unload() noexcept override;
  bool isLoaded() override;
  LLMProviderAvailability availabilityProbe() override;
  std::optional<std::string> modelDisplayName() const override { return "Scripted"; }

  struct Call {
    std::string operation;
    std::string system;
    std::string context;  // score, search: the context; run, polish: the user prompt
    std::vector<std::string> candidates;
    std::string suffix;
    std::vector<CorrectionPromptBuilder::Shot> shots;
    std::int64_t limit = 0;  // beam width, token limit
  };
  std::vector<Call> calls();

  // What the model calls do; each may throw. Default: answers below.
  std::function<void()> onLoad;
  std::function<std::vector<double>(std::stop_token)> onScore;
  std::function<std::string(std::stop_token)> onText;
  std::vector<std::string> readings{"他们"};
  std::vector<ModelLoadProgress> loadReports;

  std::atomic<int> loads{0};
  std::atomic<int> unloads{0};
  std::atomic<bool> loaded{false};

 private:
  void record(Call call);
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace brevanto::llm::testing
