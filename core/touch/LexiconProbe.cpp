/*
 * Looks up log-probabilities through a cache that is emptied whole when full, with no eviction of
 * single entries.
 */
#include "core/touch/LexiconProbe.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/lexicon/LexiconStore.h"
#include "core/touch/LexiconLogProb.h"

namespace brevanto {

LexiconProbe::LexiconProbe(std::shared_ptr<const LexiconStore> lexicon)
    : lexicon_(std::move(lexicon)) {
  if (!lexicon_) throw std::invalid_argument("LexiconProbe: no lexicon");
  // Must follow the null check, since it dereferences the store.
  floor_ = lexiconFloorLogProb(*lexicon_);
}

std::optional<double> LexiconProbe::logProb(std::string_view key) {
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  if (cache_.size() >= cacheLimit) cache_.clear();
  const PostingList postings = lexicon_->postings(key);
  std::optional<double> value;
  // The floor is already minus logTotalCount, so adding it normalises: 5 + (-12) = -7.
  if (!postings.empty()) value = static_cast<double>(postings[0].logFreq) + floor_;
  cache_.emplace(std::string(key), value);
  return value;
}

}  // namespace brevanto
