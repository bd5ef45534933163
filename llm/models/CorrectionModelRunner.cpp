/*
 * Default answers for runners that implement only the pure virtual calls: the optional generation
 * calls throw, and the lifecycle and warm-load defaults go through the subclass's own
 * availabilityProbe() and isLoaded().
 */
#include "llm/models/CorrectionModelRunner.h"

namespace brevanto::llm {

std::vector<std::string> CorrectionModelRunner::searchClause(const std::string&,
                                                             const std::vector<std::vector<std::string>>&,
                                                             std::int64_t, std::int64_t) {
  throw RunnerCapabilityError(RunnerCapabilityError::Kind::searchUnsupported);
}

std::string CorrectionModelRunner::polish(const std::string&, const std::vector<CorrectionPromptBuilder::Shot>&,
                                          std::int64_t, const std::string&) {
  throw RunnerCapabilityError(RunnerCapabilityError::Kind::polishUnsupported);
}

LLMModelLifecycle CorrectionModelRunner::lifecycleProbe() {
  return LLMModelLifecycle(LLMBackendID::mlx, availabilityProbe());
}

std::optional<std::string> CorrectionModelRunner::modelDisplayName() const { return std::nullopt; }

// False means only that nothing is loaded now; the default doesn't look for cached files.
bool CorrectionModelRunner::warmLoadIfCached() { return isLoaded(); }

}  // namespace brevanto::llm
