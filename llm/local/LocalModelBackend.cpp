#include "llm/local/LocalModelBackend.h"

#include "llm/models/ModelPreset.h"
#include "llm/models/ModelPresetResolver.h"

namespace brevanto::llm {

namespace {

// Until the local runtime serves corrections: a manager that knows its model
// id and reports that no model can be used.
class AbsentModelManager final : public MLXModelManaging {
 public:
  explicit AbsentModelManager(std::string id) : id_(std::move(id)) {}
  bool isUsable() override { return false; }
  std::string modelID() const override { return id_; }
  LLMProviderAvailability availabilityProbe() override { return LLMProviderAvailability::needsDownload(0); }

 private:
  std::string id_;
};

}  // namespace

std::shared_ptr<MLXModelManaging> makeProcessModelManager(const platform::DefaultsStore& userDefaults) {
  const ModelPreset preset = ModelPresetResolver::resolve(userDefaults, 0);
  return std::make_shared<AbsentModelManager>(std::string(modelID(preset)));
}

std::shared_ptr<LLMCorrectionProvider> makeMLXCorrectionProvider(std::shared_ptr<MLXModelManaging>,
                                                                 const CorrectionPromptBuilder&,
                                                                 ModelLoadProgressCallback) {
  return std::make_shared<NullProvider>(LLMBackendID::mlx);
}

}  // namespace brevanto::llm
