// Scoring and the clause search are not built yet: every call says so.
#include <stdexcept>

#include "llm/local/CandidateScoring.h"
#include "llm/local/ClauseBeamSearch.h"

namespace brevanto::llm {

// Keeps the index both as a field and inside the message, so code can read the number without
// parsing text. Index 2, for example, gives the message "emptyCandidate(index: 2)". The index is
// copied as passed, with no range check here.
ScoringError ScoringError::emptyCandidate(std::int64_t index) {
  return ScoringError(Kind::emptyCandidate, index, "emptyCandidate(index: " + std::to_string(index) + ")");
}

std::int32_t documentStartToken(const Tokenizer&) { throw std::logic_error("candidate scoring is not built"); }
std::vector<std::int32_t> startPromptTokens(const Tokenizer&) {
  throw std::logic_error("candidate scoring is not built");
}
std::vector<double> logLikelihoods(LoadedModel&, const std::string&, const std::vector<std::string>&,
                                   const std::string&) {
  throw std::logic_error("candidate scoring is not built");
}
HanziTokenIndex hanziTokenIndex(const Tokenizer&) { throw std::logic_error("clause search is not built"); }
std::vector<std::string> searchClause(LoadedModel&, const HanziTokenIndex&, const std::string&,
                                      const std::vector<std::vector<std::string>>&, std::int64_t, std::int64_t) {
  throw std::logic_error("clause search is not built");
}

}  // namespace brevanto::llm
