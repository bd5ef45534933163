#pragma once

// What the lexicon store keeps to itself, for the tests that check it.

#include <cstddef>

#include "core/lexicon/LexiconReader.h"
#include "core/lexicon/LexiconStore.h"

namespace brevanto {

struct LexiconStoreInternals {
  // Number of decoded keys the mapped form holds in its cache.
  static std::size_t cachedKeyCount(const LexiconStore& store) {
    return store.reader_->cachedKeyCount();
  }
};

}  // namespace brevanto
