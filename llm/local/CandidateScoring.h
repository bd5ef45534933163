#pragma once

// How likely the loaded model finds each candidate sentence where the user
// is typing: the summed natural-log probability of the candidate's tokens and
// then the suffix's, after a short prompt prefix and the context. All
// candidates share one prefill of the prefix. Run inside the model
// container's serialised access.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "llm/model/ModelContainer.h"
#include "llm/tokenizer/Tokenizer.h"

namespace brevanto::llm {

class ScoringError : public std::runtime_error {
 public:
  enum class Kind { emptyCandidate };
  static ScoringError emptyCandidate(std::int64_t index);
  Kind kind() const noexcept { return kind_; }
  // emptyCandidate: the position (from 0) of the first candidate without tokens.
  std::int64_t index() const noexcept { return index_; }

 private:
  ScoringError(Kind kind, std::int64_t index, const std::string& what)
      : std::runtime_error(what), kind_(kind), index_(index) {}
  Kind kind_;
  std::int64_t index_;
};

// "<|endoftext|>" when known and not the unknown token, else the begin
// token, else the end token, else 0.
std::int32_t documentStartToken(const Tokenizer& tokenizer);
// The opening of a user turn ("<|im_start|>user\n") when the tokenizer knows
// "<|im_start|>", else the document start token alone.
std::vector<std::int32_t> startPromptTokens(const Tokenizer& tokenizer);

// Positions of every row that go through one forward pass: 256 / N, or 1
// with more than 256 candidates, so a pass holds at most 256 positions.
std::int64_t scoringChunkWidth(std::int64_t candidateCount);

// One total per candidate, in candidate order. Throws ScoringError, the
// runtime's cancellation error (checked before the prefill and each chunk)
// and the runtime's own errors.
std::vector<double> logLikelihoods(LoadedModel& model, const std::string& context,
                                   const std::vector<std::string>& candidates, const std::string& suffix);

}  // namespace brevanto::llm
