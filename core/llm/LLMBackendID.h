#pragma once

#include <string_view>

namespace brevanto {

// The model back-ends.
enum class LLMBackendID { foundationModels, mlx, hosted, remote, null };

// The word a log line uses for the back-end ("foundationModels", "mlx",
// "hosted", "remote", "null").
constexpr std::string_view logWord(LLMBackendID backend) {
  switch (backend) {
    case LLMBackendID::foundationModels: return "foundationModels";
    case LLMBackendID::mlx: return "mlx";
    case LLMBackendID::hosted: return "hosted";
    case LLMBackendID::remote: return "remote";
    case LLMBackendID::null: return "null";
  }
  return "null";
}

}  // namespace brevanto
