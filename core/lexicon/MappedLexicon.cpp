#include "core/lexicon/MappedLexicon.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/StableHash.h"
#include "platform/Text.h"

namespace brevanto {

PostingList MappedLexicon::postings(std::string_view key) const {
  {
    const std::lock_guard lock(cacheMutex_);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  // Hashing and decoding run without the lock. The stored key bytes are not
  // compared: a key whose hash equals a stored key's gets that key's postings.
  const std::optional<std::uint32_t> offset = index_.lookup(StableHash::fnv1a(key));
  if (!offset) return PostingList();
  PostingList list = decodePostings(*offset);
  std::string owned(key);
  {
    const std::lock_guard lock(cacheMutex_);
    if (cache_.size() >= LexiconStore::cacheLimit) cache_.clear();  // keeps the bucket array
    cache_.insert_or_assign(std::move(owned), list);
  }
  return list;
}

PostingList MappedLexicon::decodePostings(std::uint32_t countOffset) const {
  const std::uint8_t* p = bytes_.base + countOffset;
  const std::uint16_t count = loadU16(p);
  p += 2;
  std::vector<LexiconPosting> postings;
  postings.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t length = *p++;
    std::string word = platform::decodeUtf8Lossy(std::span<const std::uint8_t>(p, length));
    p += length;
    const float logFreq = loadF32(p);
    p += 4;
    postings.push_back({std::move(word), logFreq});
  }
  return PostingList(std::move(postings));
}

std::size_t MappedLexicon::cachedKeyCount() const {
  const std::lock_guard lock(cacheMutex_);
  return cache_.size();
}

}  // namespace brevanto
