/*
 * Lets a test drive a model load and the calls on the model step by step, without network or
 * weights. The scripted classes count or record what reaches them, replay the values the test has
 * set, then run its hook, throw its error or return a fixed answer. Latch is how a test stops a
 * load midway: the downloader opens one on entry and can wait on another. Runner hooks receive the
 * current task's stop token, so a test can watch a cancellation arrive.
 */
#include "tests/llm/local/LocalTestSupport.h"

#include <stdexcept>

#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Task.h"

namespace brevanto::llm::testing {

namespace fs = std::filesystem;

// The flag stays set, so a waiter that comes later returns at once and a second open changes
// nothing.
void Latch::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool Latch::wait(std::stop_token stop) {
  // The stop-aware wait registers its wake-up without the lock held, so a
  // stop requested before the wait cannot deadlock it.
  std::unique_lock lock(mutex_);
  // The result is the flag, not the stop state: a latch that is open counts as opened even if a
  // stop was requested too.
  changed_.wait(lock, stop, [&] { return open_; });
  return open_;
}

fs::path ScriptedDownloader::ensureModel(const std::string&, const std::string&, const fs::path&,
                                         const DownloadProgress& progress) {
  // Counted before the latch opens, so a test that has waited on `entered` already sees this call.
  ++calls;
  entered.open();
  auto report = [&](double x) {
    progress(x);
    if (afterReport) afterReport(x);
  };
  for (double x : reports) report(x);
  // Opening the latch skips this branch; a stop enters it. Without throwOnCancel the load then
  // carries on and returns its folder, like a downloader that ignores cancellation.
  if (hold && !hold->wait(runtime::currentStopToken())) {
    for (double x : reportsAfterHold) report(x);
    if (throwOnCancel) throw runtime::CancellationError();
  }
  if (error) std::rethrow_exception(error);
  return folder;
}

bool ScriptedDownloader::hasLocalModel(const std::string&, const fs::path&) const { return local; }

MLXModelManager::WeightLoader ScriptedLoader::loader() {
  // The lambda captures this object, so it must outlive the manager that holds the loader.
  return [this](const fs::path&, const std::function<void(double)>& progress) {
    ++calls;
    for (double x : reports) {
      progress(x);
      if (afterReport) afterReport(x);
    }
    if (error) std::rethrow_exception(error);
    auto container = std::make_shared<ModelContainer>(LoadedModel{});
    std::lock_guard lock(mutex);
    // Kept as a weak pointer, so a test can see when the manager has let the model go.
    made.push_back(container);
    return container;
  };
}

void ScriptedRunner::load(ModelLoadProgressSink progress) {
  ++loads;
  for (const ModelLoadProgress& report : loadReports) progress(report);
  // A throw from the hook leaves `loaded` as it was, while the attempt has already been counted.
  if (onLoad) onLoad();
  loaded = true;
}

std::string ScriptedRunner::run(const CorrectionRequest& request, const std::string& systemInstructions,
                                const std::string& userPrompt) {
  // Recorded before the hook runs, so a test can see the call while the hook blocks.
  record({"run", systemInstructions, userPrompt, {}, {}, {}, request.maxNewTokens});
  return onText ? onText(runtime::currentStopToken()) : "written";
}

std::vector<double> ScriptedRunner::score(const std::string& context, const std::vector<std::string>& candidates,
                                          const std::string& suffix) {
  record({"score", {}, context, candidates, suffix, {}, 0});
  if (onScore) return onScore(runtime::currentStopToken());
  return std::vector<double>(candidates.size(), -1.0);
}

std::vector<std::string> ScriptedRunner::searchClause(const std::string& context,
                                                      const std::vector<std::vector<std::string>>&,
                                                      std::int64_t beamWidth, std::int64_t) {
  record({"search", {}, context, {}, {}, {}, beamWidth});
  // The hook serves here only to block or throw; its scores are dropped.
  if (onScore) onScore(runtime::currentStopToken());
  return readings;
}

std::string ScriptedRunner::polish(const std::string& systemInstructions,
                                   const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                                   const std::string& userPrompt) {
  record({"polish", systemInstructions, userPrompt, {}, {}, shots, maxTokens});
  return onText ? onText(runtime::currentStopToken()) : "polished";
}

void ScriptedRunner::unload() noexcept {
  ++unloads;
  loaded = false;
}

bool ScriptedRunner::isLoaded() { return loaded; }

LLMProviderAvailability ScriptedRunner::availabilityProbe() {
  return loaded ? LLMProviderAvailability::ready() : LLMProviderAvailability::availableOnDemand();
}

std::vector<ScriptedRunner::Call> ScriptedRunner::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedRunner::record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace brevanto::llm::testing
