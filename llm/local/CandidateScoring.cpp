/*
 * Scores candidates by feeding them to the model as the rows of one batch. The prompt opening and
 * the context run once, except for their last token, and the resulting cache is repeated for each
 * row. The rows then advance together in chunks of columns, all through the same cache, so the
 * chunks must run in order. In each chunk the hidden vectors that predict a real token are
 * gathered, turned into log-probabilities and added to the total of the row they came from.
 */
#include "llm/local/CandidateScoring.h"

#include <algorithm>

#include "platform/runtime/Cancellation.h"

namespace brevanto::llm {

ScoringError ScoringError::emptyCandidate(std::int64_t index) {
  return ScoringError(Kind::emptyCandidate, index, "emptyCandidate(index: " + std::to_string(index) + ")");
}

std::int32_t documentStartToken(const Tokenizer& tokenizer) {
  const auto unknown = tokenizer.unknownTokenId();
  // An id equal to the unknown token's means that the tokenizer has no entry of its own for this
  // text, so the search moves on.
  if (const auto id = tokenizer.tokenToId("<|endoftext|>"); id && (!unknown || *id != *unknown)) return *id;
  if (const auto begin = tokenizer.beginTokenId()) return *begin;
  return tokenizer.endTokenId().value_or(0);
}

std::vector<std::int32_t> startPromptTokens(const Tokenizer& tokenizer) {
  const auto id = tokenizer.tokenToId("<|im_start|>");
  const auto unknown = tokenizer.unknownTokenId();
  if (!id || (unknown && *id == *unknown)) return {documentStartToken(tokenizer)};
  return tokenizer.encode("<|im_start|>user\n");
}

std::int64_t scoringChunkWidth(std::int64_t candidateCount) {
  // Four candidates get 64 columns each, three get 85 (255 positions in all) and 300 get one. The
  // lower bound also keeps zero out of the division.
  return candidateCount >= 1 && candidateCount <= 256 ? 256 / candidateCount : 1;
}

std::vector<double> logLikelihoods(LoadedModel& loaded, const std::string& context,
                                   const std::vector<std::string>& candidates, const std::string& suffix) {
  if (candidates.empty()) return {};
  const Tokenizer& tokenizer = *loaded.tokenizer;
  TextModel& model = *loaded.model;
  const auto n = static_cast<std::int64_t>(candidates.size());

  std::vector<std::int32_t> prefix = startPromptTokens(tokenizer);
  const auto contextTokens = tokenizer.encode(context);
  prefix.insert(prefix.end(), contextTokens.begin(), contextTokens.end());
  const auto suffixTokens = suffix.empty() ? std::vector<std::int32_t>{} : tokenizer.encode(suffix);

  // Each row: the last prefix token, the candidate's tokens, the suffix's.
  std::vector<std::vector<std::int32_t>> rows;
  rows.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto tokens = tokenizer.encode(candidates[i]);
    if (tokens.empty()) throw ScoringError::emptyCandidate(static_cast<std::int64_t>(i));
    // The output at one position predicts the next token, so the row needs the last prefix token
    // to score the candidate's first one. Two candidate tokens and one suffix token make a row of
    // four with three scored positions.
    std::vector<std::int32_t> row{prefix.back()};
    row.insert(row.end(), tokens.begin(), tokens.end());
    row.insert(row.end(), suffixTokens.begin(), suffixTokens.end());
    rows.push_back(std::move(row));
  }

  // The prefix but its last token runs once; every candidate row continues
  // from its own copy of that cache.
  ModelCache cache = model.makeCache();
  // With a prefix of one token there is nothing to run ahead: that token already opens each row,
  // and the cache is still empty.
  if (prefix.size() > 1) {
    runtime::checkCancellation();
    (void)model.forwardHidden(TokenBatch::single({prefix.begin(), prefix.end() - 1}), cache);
    cache.repeat(n, &model.pool());
  }

  std::size_t longest = 0;
  for (const auto& row : rows) longest = std::max(longest, row.size());
  const auto l = static_cast<std::int64_t>(longest);
  // Fills the columns after a shorter row's end. These positions come after the row's real tokens
  // and are not scored, so the choice of token does not enter the totals.
  const std::int32_t pad = tokenizer.endTokenId().value_or(0);
  const std::int64_t width = scoringChunkWidth(n);
  const std::int64_t hiddenSize = model.config().hiddenSize;

  std::vector<double> totals(candidates.size(), 0.0);
  std::vector<float> chosen;
  std::vector<std::int32_t> targets;
  std::vector<std::int64_t> owners;
  for (std::int64_t start = 0; start < l; start += width) {
    runtime::checkCancellation();
    const std::int64_t end = std::min(start + width, l);
    const std::int64_t w = end - start;
    TokenBatch batch{n, w, {}};
    batch.ids.reserve(static_cast<std::size_t>(n * w));
    chosen.clear();
    targets.clear();
    owners.clear();
    for (std::int64_t i = 0; i < n; ++i) {
      const auto& row = rows[static_cast<std::size_t>(i)];
      const auto len = static_cast<std::int64_t>(row.size());
      for (std::int64_t j = start; j < end; ++j) {
        batch.ids.push_back(j < len ? row[static_cast<std::size_t>(j)] : pad);
        // Masked positions (j + 1 ≥ len) add nothing, so only the others
        // reach the head.
        if (j + 1 < len) {
          // The target is read from the whole row, not from the chunk, so a chunk's last column
          // can still be scored against the first token of the next chunk.
          targets.push_back(row[static_cast<std::size_t>(j + 1)]);
          // A flat position in this chunk's output: with w = 64, row 2 and chunk column 5 give
          // 133, and 133 / 64 leads back to row 2 when the sums are formed.
          owners.push_back(i * w + (j - start));
        }
      }
    }
    // The pass runs even when every position is masked, so the cache keeps
    // one position per column.
    const FloatArray hidden = model.forwardHidden(batch, cache);
    // This happens when the last chunk holds only final tokens: 128 rows of at most three tokens
    // have a width of 2, so the second chunk is column 2 alone, with nothing after it to predict.
    if (targets.empty()) continue;
    chosen.resize(owners.size() * static_cast<std::size_t>(hiddenSize));
    for (std::size_t k = 0; k < owners.size(); ++k) {
      std::copy_n(hidden.data() + owners[k] * hiddenSize, hiddenSize,
                  chosen.data() + k * static_cast<std::size_t>(hiddenSize));
    }
    const std::vector<float> logProbabilities = model.targetLogProbabilities(chosen.data(), targets);
    // A 32-bit sum per row and chunk, widened into the row's total.
    std::size_t k = 0;
    // The positions were collected row by row, so one cursor passes over them once. A row that has
    // already ended adds zero.
    for (std::int64_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      while (k < owners.size() && owners[k] / w == i) sum += logProbabilities[k++];
      totals[static_cast<std::size_t>(i)] += static_cast<double>(sum);
    }
  }
  return totals;
}

}  // namespace brevanto::llm
