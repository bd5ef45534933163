#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/lexicon/StringMap.h"

namespace brevanto {

class LexiconStore;

// A cached lexicon lookup of the shape the touch decoders take: the same
// values as lexiconLogProb() and lexiconFloorLogProb(), with each key looked
// up in the store once (absent results included) until the cache is emptied.
// The cache changes on every miss, so a probe serves one thread at a time.
class LexiconProbe final {
 public:
  // A miss that finds the cache this full empties it first.
  static constexpr std::size_t cacheLimit = 60001;

  // Throws std::invalid_argument for a null store.
  explicit LexiconProbe(std::shared_ptr<const LexiconStore> lexicon);

  std::optional<double> logProb(std::string_view key);
  double floor() const noexcept { return floor_; }

  std::size_t cacheCount() const noexcept { return cache_.size(); }

 private:
  std::shared_ptr<const LexiconStore> lexicon_;
  StringMap<std::optional<double>> cache_;
  double floor_ = 0.0;
};

}  // namespace brevanto
