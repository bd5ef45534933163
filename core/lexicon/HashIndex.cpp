#include "core/lexicon/HashIndex.h"

#include <stdexcept>
#include <utility>

namespace brevanto {
namespace {

void swapEntries(std::vector<std::uint64_t>& h, std::vector<std::uint32_t>& v, std::int64_t a,
                 std::int64_t b) {
  std::swap(h[static_cast<std::size_t>(a)], h[static_cast<std::size_t>(b)]);
  std::swap(v[static_cast<std::size_t>(a)], v[static_cast<std::size_t>(b)]);
}

// Median-of-three quicksort over [lo, hi] that recurses into the smaller half,
// finishing ranges of 17 entries or fewer by insertion sort. Not stable.
void sortTogether(std::vector<std::uint64_t>& h, std::vector<std::uint32_t>& v, std::int64_t lo,
                  std::int64_t hi) {
  auto at = [&h](std::int64_t i) { return h[static_cast<std::size_t>(i)]; };
  while (hi - lo >= 17) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (at(mid) < at(lo)) swapEntries(h, v, mid, lo);
    if (at(hi) < at(lo)) swapEntries(h, v, hi, lo);
    if (at(hi) < at(mid)) swapEntries(h, v, hi, mid);
    const std::uint64_t pivot = at(mid);
    std::int64_t i = lo;
    std::int64_t j = hi;
    while (i <= j) {
      while (at(i) < pivot) ++i;
      while (pivot < at(j)) --j;
      if (i <= j) {
        swapEntries(h, v, i, j);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      sortTogether(h, v, lo, j);
      lo = i;
    } else {
      sortTogether(h, v, i, hi);
      hi = j;
    }
  }
  for (std::int64_t k = lo + 1; k <= hi; ++k) {
    for (std::int64_t m = k; m > lo && at(m) < at(m - 1); --m) swapEntries(h, v, m, m - 1);
  }
}

}  // namespace

HashIndex::HashIndex(std::vector<std::uint64_t> hashes, std::vector<std::uint32_t> values)
    : hashes_(std::move(hashes)), values_(std::move(values)) {
  if (hashes_.size() != values_.size()) {
    throw std::invalid_argument("HashIndex: hashes and values differ in length");
  }
  if (!hashes_.empty()) {
    sortTogether(hashes_, values_, 0, static_cast<std::int64_t>(hashes_.size()) - 1);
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
      hi = mid;
    }
  }
  if (lo < hashes_.size() && hashes_[lo] == hash) return values_[lo];
  return std::nullopt;
}

}  // namespace brevanto
