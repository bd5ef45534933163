#pragma once

// The two ways the composition root and the back-end factory reach the local
// language model: the process's one manager, and a correction provider built
// over it. Every provider built here shares the manager's weights.

#include <functional>
#include <memory>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "llm/models/MLXModelManaging.h"
#include "llm/models/MLXModelState.h"
#include "platform/DefaultsStore.h"

namespace brevanto::llm {

using ModelLoadProgressCallback = std::function<void(const ModelLoadProgress&)>;

// The manager for the preset the user chose (read from `userDefaults`),
// looking for snapshots in the model cache and the Hugging Face hub cache.
// Builds it and starts no work.
std::shared_ptr<MLXModelManaging> makeProcessModelManager(const platform::DefaultsStore& userDefaults);

// The local-model provider (id mlx) over `manager`, with its own model lock,
// starting unloaded. Built even when the manager's last load failed.
std::shared_ptr<LLMCorrectionProvider> makeMLXCorrectionProvider(std::shared_ptr<MLXModelManaging> manager,
                                                                 const CorrectionPromptBuilder& promptBuilder,
                                                                 ModelLoadProgressCallback loadProgress);

}  // namespace brevanto::llm
