#pragma once

// The local model as the correction provider holds it: every call goes to
// the manager. Copies share the manager; the runner keeps no state of its
// own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/local/MLXModelManager.h"
#include "llm/models/CorrectionModelRunner.h"

namespace brevanto::llm {

class MLXQwenRunner final : public CorrectionModelRunner {
 public:
  // Over the application's one shared manager.
  explicit MLXQwenRunner(std::shared_ptr<MLXModelManager> manager);
  // Over a manager of its own with the idle time-out of 720 seconds.
  MLXQwenRunner(std::shared_ptr<Downloader> downloader, std::int64_t gpuCacheLimitBytes, std::string modelID,
                CorrectionPromptBuilder promptBuilder, std::filesystem::path cacheDirectory,
                std::string modelsBaseURL);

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
  LLMModelLifecycle lifecycleProbe() override;
  // The preset's display name, or the model identifier for any other model.
  std::optional<std::string> modelDisplayName() const override;
  bool warmLoadIfCached() override;

  const std::shared_ptr<MLXModelManager>& manager() const noexcept { return manager_; }

 private:
  std::shared_ptr<MLXModelManager> manager_;
  std::string displayName_;
};

}  // namespace brevanto::llm
