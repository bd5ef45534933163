/*
 * Builds correction requests and sizes the token budget of their answers from the sentence being
 * checked. The shorter constructor measures the sentence and delegates to the longer one, which
 * fills the fields.
 */
#include "core/llm/ProviderRequests.h"

#include <utility>

#include "platform/Text.h"

namespace brevanto {

std::int64_t CorrectionRequest::tokenBudget(std::string_view engineBest) {
  constexpr std::int64_t kCeiling = 256;
  // Counts characters, not bytes. An empty sentence gets 8 and 10 characters get 28. The last
  // length under the ceiling is 123, with 254; from 124 on the answer is 256.
  const std::size_t chars = platform::graphemeCount(engineBest);
  // Compared before multiplying, so no size can overflow.
  if (chars >= static_cast<std::size_t>((kCeiling - 8) / 2)) return kCeiling;
  return 2 * static_cast<std::int64_t>(chars) + 8;
}

CorrectionRequest::CorrectionRequest(std::uint64_t id_, std::string precedingContext_,
                                     std::string rawPinyin_, std::string engineBest_,
                                     std::int64_t maxNewTokens_,
                                     std::optional<std::string> pinyin_,
                                     std::optional<std::vector<std::string>> writeCandidates_,
                                     std::string followingContext_)
    : id(id_),
      precedingContext(std::move(precedingContext_)),
      followingContext(std::move(followingContext_)),
      rawPinyin(std::move(rawPinyin_)),
      engineBest(std::move(engineBest_)),
      maxNewTokens(maxNewTokens_),
      pinyin(std::move(pinyin_)),
      writeCandidates(std::move(writeCandidates_)) {}

// engineBest_ is copied into the delegated call, not moved, because tokenBudget reads it in the
// same argument list. Arguments are evaluated in no fixed order, so a move could empty it first
// and shrink the budget to 8.
CorrectionRequest::CorrectionRequest(std::uint64_t id_, std::string precedingContext_,
                                     std::string rawPinyin_, std::string engineBest_,
                                     std::optional<std::string> pinyin_,
                                     std::optional<std::vector<std::string>> writeCandidates_,
                                     std::string followingContext_)
    : CorrectionRequest(id_, std::move(precedingContext_), std::move(rawPinyin_), engineBest_,
                        tokenBudget(engineBest_), std::move(pinyin_), std::move(writeCandidates_),
                        std::move(followingContext_)) {}

}  // namespace brevanto
