#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace brevanto {

// The model back-ends. The raw value is what log lines print.
enum class LLMBackendID { foundationModels, mlx, hosted, remote, null };

// Every back-end, in case order.
inline constexpr std::array<LLMBackendID, 5> allLLMBackendIDs = {
    LLMBackendID::foundationModels, LLMBackendID::mlx, LLMBackendID::hosted,
    LLMBackendID::remote, LLMBackendID::null};

// The raw value ("foundationModels", "mlx", "hosted", "remote", "null").
constexpr std::string_view rawValue(LLMBackendID backend) {
  switch (backend) {
    case LLMBackendID::foundationModels: return "foundationModels";
    case LLMBackendID::mlx: return "mlx";
    case LLMBackendID::hosted: return "hosted";
    case LLMBackendID::remote: return "remote";
    case LLMBackendID::null: return "null";
  }
  return "null";
}

// The word a log line uses for the back-end: its raw value.
constexpr std::string_view logWord(LLMBackendID backend) { return rawValue(backend); }

// The back-end whose raw value is exactly `raw` (case-sensitive).
constexpr std::optional<LLMBackendID> llmBackendID(std::string_view raw) {
  for (LLMBackendID id : allLLMBackendIDs) {
    if (rawValue(id) == raw) return id;
  }
  return std::nullopt;
}

}  // namespace brevanto
