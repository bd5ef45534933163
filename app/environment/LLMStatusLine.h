#pragma once

// The texts that say which model back-end is in use and how it is doing:
// the developer status line ("LLM：…" with the lifecycle and the last
// ranking pass) and, for everyone, the back-end's short name and the error
// line shown when it cannot work.

#include <optional>
#include <string>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "core/llm/RankTelemetry.h"

namespace brevanto::LLMStatusLine {

std::string backendDescription(LLMBackendID backend, const std::optional<std::string>& modelName);
std::string lifecycleDescription(const LLMModelLifecycle& lifecycle);
std::string rankDescription(const RankTelemetry& rank);
std::string contextDescription(const RankTelemetry& rank);
// "LLM：" and the pieces: the back-end, then (unless none is in use) the
// lifecycle and the last ranking pass.
std::string developerLine(const LLMRuntimeStatus& status);

// "不用模型", "本地模型", "云端模型", "自定义远端", "Apple Intelligence".
std::string backendName(LLMBackendID backend);
// Why an unavailable back-end cannot work, as the menu bar says it ("自定义远端：
// 现在用不了。"); with `developerMode` the raw reason follows in brackets.
// None while nothing is in use or the back-end is not unavailable.
std::optional<std::string> errorLine(LLMBackendID backend, const LLMProviderAvailability& availability,
                                     bool developerMode);

}  // namespace brevanto::LLMStatusLine
