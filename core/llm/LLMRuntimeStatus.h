#pragma once

#include <optional>
#include <string>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/RankTelemetry.h"

namespace brevanto {

// What the menu bar and the settings pages show about the active back-end.
struct LLMRuntimeStatus {
  LLMBackendID id = LLMBackendID::null;
  LLMProviderAvailability availability;
  LLMModelLifecycle lifecycle;
  std::optional<std::string> modelName;
  std::optional<RankTelemetry> lastRank;

  friend bool operator==(const LLMRuntimeStatus&, const LLMRuntimeStatus&) = default;
};

}  // namespace brevanto
