/*
 * Supplies the defaults for the optional operations: they decline or report "not supported", so a
 * back-end overrides only what it offers.
 */
#include "core/llm/LLMCorrectionProvider.h"

namespace brevanto {

std::optional<std::string> LLMCorrectionProvider::polish(const PolishRequest&) {
  return std::nullopt;
}

std::optional<std::string> LLMCorrectionProvider::complete(const CompletionRequest&) {
  return std::nullopt;
}

LLMModelLifecycle LLMCorrectionProvider::lifecycle() {
  // Both calls are virtual, so the derived class answers; the null id outweighs even an
  // availability of ready.
  const LLMBackendID backend = id();
  return LLMModelLifecycle(backend, availability());
}

std::optional<std::string> LLMCorrectionProvider::modelDisplayName() const { return std::nullopt; }

bool LLMCorrectionProvider::writesBeforeRanking() const { return false; }

std::optional<std::vector<std::string>> LLMCorrectionProvider::searchClause(
    const ClauseSearchRequest&) {
  return std::nullopt;
}

bool LLMCorrectionProvider::searchesClauses() const { return false; }

}  // namespace brevanto
