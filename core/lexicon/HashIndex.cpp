/*
 * Builds a hash-to-value index by sorting two parallel arrays together, then answers lookups by
 * binary search over the sorted hashes.
 */
#include "core/lexicon/HashIndex.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "core/lexicon/HashIndexSort.h"

namespace brevanto {

HashIndex::HashIndex(std::vector<std::uint64_t> hashes, std::vector<std::uint32_t> values)
    : hashes_(std::move(hashes)), values_(std::move(values)) {
  if (hashes_.size() != values_.size()) {
    throw std::invalid_argument("HashIndex: hashes and values differ in length");
  }
  if (hashes_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("HashIndex: more entries than 32-bit positions");
  }
  std::vector<HashIndexSort::Entry> entries(hashes_.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The input index breaks ties: hashes {7, 3, 7} with values {10, 20, 30} become {3, 7, 7} and
    // {20, 30, 10}, so looking up 7 gives 30.
    entries[i] = {hashes_[i], static_cast<std::uint32_t>(i), values_[i]};
  }
  HashIndexSort::sortEntries(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    hashes_[i] = entries[i].hash;
    values_[i] = entries[i].value;
  }
}

std::optional<std::uint32_t> HashIndex::lookup(std::uint64_t hash) const {
  std::size_t lo = 0;
  std::size_t hi = hashes_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (hashes_[mid] < hash) {
      lo = mid + 1;
    } else {
      // Keeping an equal hash inside the range makes the search settle on the first of a run.
      hi = mid;
    }
  }
  if (lo < hashes_.size() && hashes_[lo] == hash) return values_[lo];
  return std::nullopt;
}

}  // namespace brevanto
