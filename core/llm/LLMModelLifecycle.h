#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMProviderAvailability.h"

namespace brevanto {

// Where a back-end's model stands. Equal when case and payload are equal.
struct LLMModelLifecycle {
  enum class Kind { downloading, failed, unavailable, notDownloaded, notLoaded, loadingWeights, ready };

  Kind kind = Kind::unavailable;
  double fraction = 0.0;  // downloading: 0 to 1
  std::string reason;     // failed

  LLMModelLifecycle() = default;
  explicit LLMModelLifecycle(Kind kind_) : kind(kind_) {}
  // The lifecycle a provider that does not report its own derives: a null
  // back-end is unavailable whatever it says; otherwise by availability.
  LLMModelLifecycle(LLMBackendID backend, const LLMProviderAvailability& availability);

  static LLMModelLifecycle downloading(double fraction) {
    LLMModelLifecycle value(Kind::downloading);
    value.fraction = fraction;
    return value;
  }
  static LLMModelLifecycle failed(std::string reason) {
    LLMModelLifecycle value(Kind::failed);
    value.reason = std::move(reason);
    return value;
  }

  // The case name alone; payloads are never printed.
  std::string_view logToken() const;

  friend bool operator==(const LLMModelLifecycle&, const LLMModelLifecycle&) = default;
};

}  // namespace brevanto
