#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace brevanto {

class LexiconStore;

// The log-probability of the lexicon's word for exactly this key string;
// absent when the lexicon has no word for it.
using LogProbFunction = std::function<std::optional<double>(std::string_view key)>;

// The touch decoders' view of a store: the first posting's logFreq, widened,
// minus the store's logTotalCount. The function keeps the store alive. Throws
// std::invalid_argument for a null store.
LogProbFunction lexiconLogProb(std::shared_ptr<const LexiconStore> lexicon);

// What a word with logFreq 0 would get: -logTotalCount.
double lexiconFloorLogProb(const LexiconStore& lexicon) noexcept;

}  // namespace brevanto
