#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace brevanto {

// Whether a back-end can answer. Equal when case and payload are equal.
struct LLMProviderAvailability {
  enum class Kind { needsDownload, unavailable, ready, availableOnDemand };

  Kind kind = Kind::ready;
  std::optional<std::int64_t> bytes;  // needsDownload: the download's size when known
  std::string reason;                 // unavailable: a short token ("rateLimited")

  // The model's files are missing.
  static LLMProviderAvailability needsDownload(std::optional<std::int64_t> bytes) {
    return {Kind::needsDownload, bytes, {}};
  }
  // The back-end cannot answer now.
  static LLMProviderAvailability unavailable(std::string reason) {
    return {Kind::unavailable, std::nullopt, std::move(reason)};
  }
  static LLMProviderAvailability ready() { return {Kind::ready, std::nullopt, {}}; }
  // The back-end can answer once its model has been loaded on first use.
  static LLMProviderAvailability availableOnDemand() {
    return {Kind::availableOnDemand, std::nullopt, {}};
  }

  friend bool operator==(const LLMProviderAvailability&, const LLMProviderAvailability&) = default;
};

}  // namespace brevanto
