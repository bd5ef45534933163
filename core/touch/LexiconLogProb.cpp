/*
 * Turns the first posting the store returns for a key into a log-probability.
 */
#include "core/touch/LexiconLogProb.h"

#include <stdexcept>
#include <utility>

#include "core/lexicon/LexiconStore.h"

namespace brevanto {

LogProbFunction lexiconLogProb(std::shared_ptr<const LexiconStore> lexicon) {
  if (!lexicon) throw std::invalid_argument("lexiconLogProb: no lexicon");
  return [store = std::move(lexicon)](std::string_view key) -> std::optional<double> {
    const PostingList postings = store->postings(key);
    if (postings.empty()) return std::nullopt;
    // Both terms are logarithms, so subtracting divides count by total: 5 minus 12 gives -7.
    return static_cast<double>(postings[0].logFreq) - store->logTotalCount();
  };
}

double lexiconFloorLogProb(const LexiconStore& lexicon) noexcept {
  return -lexicon.logTotalCount();
}

}  // namespace brevanto
