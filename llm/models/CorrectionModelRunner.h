#pragma once

// The local model as the local correction provider holds it. Every call but
// modelDisplayName() may block its calling task (a runner may sit behind an
// actor); the progress sink of load() is called from whatever thread the
// downloader or the runtime reports on, and must not block.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/ProviderRequests.h"
#include "llm/models/MLXModelState.h"

namespace brevanto::llm {

using ModelLoadProgressSink = std::function<void(const ModelLoadProgress&)>;

class CorrectionModelRunner {
 public:
  virtual ~CorrectionModelRunner() = default;

  virtual void load(ModelLoadProgressSink progress) = 0;
  virtual std::string run(const CorrectionRequest& request, const std::string& systemInstructions,
                          const std::string& userPrompt) = 0;
  // One log-likelihood per candidate, in candidate order.
  virtual std::vector<double> score(const std::string& context, const std::vector<std::string>& candidates,
                                    const std::string& suffix) = 0;
  // Reading texts, best first. Default: RunnerCapabilityError searchUnsupported.
  virtual std::vector<std::string> searchClause(const std::string& context,
                                                const std::vector<std::vector<std::string>>& syllables,
                                                std::int64_t beamWidth, std::int64_t results);
  // Default: RunnerCapabilityError polishUnsupported.
  virtual std::string polish(const std::string& systemInstructions,
                             const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                             const std::string& userPrompt);
  virtual void unload() noexcept = 0;
  virtual bool isLoaded() = 0;
  virtual LLMProviderAvailability availabilityProbe() = 0;
  // Default: the lifecycle derived for back-end "mlx" from availabilityProbe().
  virtual LLMModelLifecycle lifecycleProbe();
  // Answered without waiting for the runner. Default: no name.
  virtual std::optional<std::string> modelDisplayName() const;
  // Whether a model is loaded afterwards. Default: isLoaded(), loading nothing.
  virtual bool warmLoadIfCached();

 protected:
  CorrectionModelRunner() = default;
};

}  // namespace brevanto::llm
