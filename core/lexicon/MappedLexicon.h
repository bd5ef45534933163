#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/lexicon/HashIndex.h"
#include "core/lexicon/LexiconPosting.h"
#include "core/lexicon/LexiconReader.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/StringMap.h"

namespace brevanto {

// The lexicon used in place: a hash index from each key to its record's
// posting count, the postings decoded on first use into a cache of at most
// LexiconStore::cacheLimit keys (the reader's only mutable state, behind a
// mutex).
class MappedLexicon final : public LexiconReader {
 public:
  // `index` maps key hashes to offsets of records in `bytes` that were
  // bounds-checked when the index was built.
  MappedLexicon(MappedBytes bytes, HashIndex index)
      : bytes_(std::move(bytes)), index_(std::move(index)) {}

  PostingList postings(std::string_view key) const override;
  std::size_t cachedKeyCount() const override;

 private:
  PostingList decodePostings(std::uint32_t countOffset) const;

  MappedBytes bytes_;
  HashIndex index_;
  mutable std::mutex cacheMutex_;
  mutable StringMap<PostingList> cache_;
};

}  // namespace brevanto
