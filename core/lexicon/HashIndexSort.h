#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The sort behind HashIndex, apart so tests can count its comparisons.
namespace brevanto::HashIndexSort {

struct Entry {
  std::uint64_t hash;
  std::uint32_t position;  // index in file order
  std::uint32_t value;
};

// Ascending hash; among equal hashes the later position first, so a lookup
// answering the first entry of a hash answers the one written last. File
// bytes decide the order of the input, so the sort must stay O(n log n) in
// the worst case: std::sort is an introsort (depth-limited, heapsort beyond).
inline bool before(const Entry& a, const Entry& b) noexcept {
  if (a.hash != b.hash) return a.hash < b.hash;
  return a.position > b.position;
}

template <typename Less>
void sortEntries(std::vector<Entry>& entries, Less less) {
  std::sort(entries.begin(), entries.end(), less);
}

inline void sortEntries(std::vector<Entry>& entries) { sortEntries(entries, before); }

}  // namespace brevanto::HashIndexSort
