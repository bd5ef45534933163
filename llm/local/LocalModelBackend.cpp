/*
 * Wires the local model together without loading it. makeProcessModelManager turns the stored
 * preset and the machine's memory into a model id and builds a manager with its downloader.
 * makeMLXCorrectionProvider then puts a runner and a provider on top of that manager, so providers
 * given the same manager share it while each has a runner of its own.
 */
#include "llm/local/LocalModelBackend.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/llm/PolishStyle.h"
#include "llm/download/BrevantoModelDownloader.h"
#include "platform/DurableFile.h"
#include "llm/local/MLXCorrectionProvider.h"
#include "llm/local/MLXModelManager.h"
#include "llm/local/MLXQwenRunner.h"
#include "llm/models/MLXModelPaths.h"
#include "llm/models/ModelCatalog.h"
#include "llm/models/ModelPreset.h"
#include "llm/models/ModelPresetResolver.h"

namespace brevanto::llm {

namespace {

// Gives 0 when the system does not report a value. Both factors are widened before multiplying, so
// the product is formed in 64 bits: 4194304 pages of 4096 bytes make 16 GiB.
std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

std::shared_ptr<MLXModelManaging> makeProcessModelManager(const platform::DefaultsStore& userDefaults) {
  // The preset is read once, here. The manager receives the resulting model id and not the
  // settings store.
  const ModelPreset preset = ModelPresetResolver::resolve(userDefaults, physicalMemoryBytes());
  const std::filesystem::path cacheDirectory = MLXModelPaths::defaultCacheDirectory();
  // Created if missing; a folder that cannot be made shows later as a
  // failed download.
  (void)platform::ensurePrivateDirectory(cacheDirectory);
  auto downloader = std::make_shared<BrevantoModelDownloader>(MLXModelPaths::huggingFaceHubCache(),
                                                              MLXModelPaths::documentsHuggingFaceCache());
  return std::make_shared<MLXModelManager>(std::string(modelID(preset)), cacheDirectory,
                                           std::string(ModelCatalog::baseURL), MLXModelManager::defaultIdleTimeout,
                                           std::move(downloader), CorrectionPromptBuilder(),
                                           MLXModelManager::defaultGPUCacheLimitBytes);
}

std::shared_ptr<LLMCorrectionProvider> makeMLXCorrectionProvider(std::shared_ptr<MLXModelManaging> manager,
                                                                 const CorrectionPromptBuilder& promptBuilder,
                                                                 ModelLoadProgressCallback loadProgress) {
  // A null manager and one of another type both give null here, so one test covers both.
  auto local = std::dynamic_pointer_cast<MLXModelManager>(std::move(manager));
  // Only a manager made by makeProcessModelManager has a model to run.
  if (!local) return std::make_shared<NullProvider>(LLMBackendID::mlx);
  // The durations are, in order, the idle time before unloading, the limit for scoring, clause
  // search and corrections, and the limit for polishing. They share a type, so swapping them would
  // still compile.
  return std::make_shared<MLXCorrectionProvider>(
      std::make_shared<MLXQwenRunner>(std::move(local)), promptBuilder, std::chrono::seconds(720),
      std::chrono::seconds(2), PolishBudget::timeout, MLXCorrectionProvider::defaultMu,
      MLXCorrectionProvider::defaultScoringSuffixMaxChars, runtime::SteadyClock::shared(), std::move(loadProgress));
}

}  // namespace brevanto::llm
