/*
 * Adapts the correction runner interface to a shared model manager by forwarding calls and
 * returning the manager's results or errors as they come. The display name is the exception: it is
 * worked out once at construction and answered from the runner itself. Unloading also differs,
 * since no error may leave it.
 */
#include "llm/local/MLXQwenRunner.h"

#include <utility>

#include "llm/models/ModelPreset.h"

namespace brevanto::llm {

// The manager must not be null, because its model identifier is read here. The name is taken
// through manager_, not the parameter, which has already been moved from; this relies on manager_
// being declared before displayName_.
MLXQwenRunner::MLXQwenRunner(std::shared_ptr<MLXModelManager> manager)
    : manager_(std::move(manager)), displayName_(displayNameForModelID(manager_->modelID())) {}

MLXQwenRunner::MLXQwenRunner(std::shared_ptr<Downloader> downloader, std::int64_t gpuCacheLimitBytes,
                             std::string modelID, CorrectionPromptBuilder promptBuilder,
                             std::filesystem::path cacheDirectory, std::string modelsBaseURL)
    : MLXQwenRunner(std::make_shared<MLXModelManager>(std::move(modelID), std::move(cacheDirectory),
                                                      std::move(modelsBaseURL), MLXModelManager::defaultIdleTimeout,
                                                      std::move(downloader), std::move(promptBuilder),
                                                      gpuCacheLimitBytes)) {}

// The returned container is dropped, as the manager keeps the model; a load error still reaches
// the caller. A caller that joins a load already running gets no progress reports.
void MLXQwenRunner::load(ModelLoadProgressSink progress) { manager_->loadIfNeeded(std::move(progress)); }

std::string MLXQwenRunner::run(const CorrectionRequest& request, const std::string& systemInstructions,
                               const std::string& userPrompt) {
  return manager_->run(request, systemInstructions, userPrompt);
}

std::vector<double> MLXQwenRunner::score(const std::string& context, const std::vector<std::string>& candidates,
                                         const std::string& suffix) {
  return manager_->score(context, candidates, suffix);
}

std::vector<std::string> MLXQwenRunner::searchClause(const std::string& context,
                                                     const std::vector<std::vector<std::string>>& syllables,
                                                     std::int64_t beamWidth, std::int64_t results) {
  return manager_->searchClause(context, syllables, beamWidth, results);
}

std::string MLXQwenRunner::polish(const std::string& systemInstructions,
                                  const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                                  const std::string& userPrompt) {
  return manager_->polish(systemInstructions, shots, maxTokens, userPrompt);
}

// An exception leaving a noexcept function would end the process through std::terminate, so
// everything thrown by the manager stops here.
void MLXQwenRunner::unload() noexcept {
  try {
    manager_->unload();
  } catch (...) {
    // Unloading does not fail; an actor misuse would be a programming error.
  }
}

bool MLXQwenRunner::isLoaded() { return manager_->isLoaded(); }

LLMProviderAvailability MLXQwenRunner::availabilityProbe() { return manager_->availabilityProbe(); }

LLMModelLifecycle MLXQwenRunner::lifecycleProbe() { return manager_->lifecycle(); }

// Always holds a value, and answers without entering the manager, so a load in progress cannot
// delay it.
std::optional<std::string> MLXQwenRunner::modelDisplayName() const { return displayName_; }

bool MLXQwenRunner::warmLoadIfCached() { return manager_->warmLoadIfCached(); }

}  // namespace brevanto::llm
