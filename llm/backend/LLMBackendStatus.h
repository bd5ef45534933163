#pragma once

#include <string>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMProviderAvailability.h"

namespace brevanto::llm {

// One row of the model page: a back-end, whether it can serve now (with the
// reason as a raw token when not), its title and its second line.
struct LLMBackendStatus {
  LLMBackendID id = LLMBackendID::null;
  LLMProviderAvailability availability;
  std::string displayName;
  std::string detail;

  friend bool operator==(const LLMBackendStatus&, const LLMBackendStatus&) = default;
};

}  // namespace brevanto::llm
