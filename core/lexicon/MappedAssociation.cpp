/*
 * Answers word-pair scores straight from the blob's bytes. pair() tries the table of recent
 * lookups when the file is version 2 and both ids fit 24 bits; otherwise search() finds the pair's
 * index and valueAt() turns it into a score. transitionCeiling() bounds what transition() can
 * return for a row, computed by scanCeiling() on first request and then kept. Both caches are
 * filled from const methods with relaxed atomics, which is enough because a slot's word is
 * complete in itself and guards no other memory.
 */
#include "core/lexicon/MappedAssociation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanto {

MappedAssociation::MappedAssociation(WordAssociationModel::Blob blob) : b_(std::move(blob)) {
  const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(b_.rowCount, 0));
  ceilings_ = std::make_unique<std::atomic<double>[]>(rows);
  for (std::size_t i = 0; i < rows; ++i)
    ceilings_[i].store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  // Value-initialised: every slot starts empty (its filled bit clear).
  if (b_.version >= 2) recent_ = std::make_unique<std::atomic<std::uint64_t>[]>(kPairSlots);
}

// Version 2 keeps one byte per value, an index into the codebook; version 1 keeps two bytes, hence
// the doubled offset. `index` must come from search() or a row's own range, as it is not checked
// here.
double MappedAssociation::valueAt(std::uint64_t index) const noexcept {
  const std::uint8_t* values = b_.bytes.base + b_.valuesAt;
  if (b_.version >= 2) return b_.codebook[values[index]];
  return dequantize(loadI16(values + 2 * index));
}

namespace {

// Slot layout from the low end: target in bits 0-23, row in bits 24-47, code in bits 48-56, this
// flag in bit 63. Row 3 with target 5 gives the key (3 << 24) | 5 = 50331653.
constexpr std::uint64_t kFilled = std::uint64_t{1} << 63;
constexpr std::uint64_t kNoPair = 256;  // past every codebook index
constexpr std::uint64_t kCodeMask = 0x1FF;  // a codebook index or kNoPair
constexpr std::uint64_t kIdBits = 24;
constexpr std::uint64_t kIdMask = (std::uint64_t{1} << kIdBits) - 1;
constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << (2 * kIdBits)) - 1;

// Fibonacci hashing: the top bits of the product spread neighbouring rows
// and targets over the slots.
std::size_t slotOf(std::uint64_t key, std::size_t slots) {
  // The shift leaves 24 bits and the mask keeps the low 16 of them for 65536 slots, so `slots`
  // must be a power of two.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 40) & (slots - 1);
}

}  // namespace

std::optional<double> MappedAssociation::pair(std::uint64_t row, std::uint64_t target) const {
  if (row >= static_cast<std::uint64_t>(b_.rowCount)) return std::nullopt;
  // A wider id would spill into the neighbouring field of the slot, so such pairs bypass the
  // cache.
  if (recent_ == nullptr || row > kIdMask || target > kIdMask) {
    const auto at = search(row, target);
    if (!at) return std::nullopt;
    return valueAt(*at);
  }
  const std::uint64_t key = (row << kIdBits) | target;
  std::atomic<std::uint64_t>& slot = recent_[slotOf(key, kPairSlots)];
  const std::uint64_t seen = slot.load(std::memory_order_relaxed);
  std::uint64_t code;
  // The filled bit is needed because row 0 with target 0 has key 0, just like an empty slot. A
  // different pair in the slot fails the key test and is overwritten below.
  if ((seen & kFilled) != 0 && (seen & kKeyMask) == key) {
    code = (seen >> (2 * kIdBits)) & kCodeMask;
  } else {
    const auto at = search(row, target);
    // Absent pairs are cached too, so a repeated miss also skips the search.
    code = at ? b_.bytes.base[b_.valuesAt + *at] : kNoPair;
    slot.store(kFilled | (code << (2 * kIdBits)) | key, std::memory_order_relaxed);
  }
  if (code == kNoPair) return std::nullopt;
  return b_.codebook[code];
}

// Lower bound over the row's slice, whose targets must ascend. With targets 3, 7, 9 from index 0
// and target 7, the range shrinks from [0,3) to [0,1) to [1,1), and index 1 matches. The caller
// has checked `row`.
std::optional<std::uint64_t> MappedAssociation::search(std::uint64_t row,
                                                       std::uint64_t target) const {
  const std::uint8_t* base = b_.bytes.base;
  const std::uint8_t* rowAt = base + b_.rowsAt + 4 * row;
  std::uint64_t lo = loadU32(rowAt);
  const std::uint64_t end = loadU32(rowAt + 4);
  std::uint64_t hi = end;
  const bool v2 = b_.version >= 2;
  const std::uint8_t* nexts = base + b_.nextsAt;
  auto nextAt = [nexts, v2](std::uint64_t i) -> std::uint32_t {
    return v2 ? loadU24(nexts + 3 * i) : loadU32(nexts + 4 * i);
  };
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (nextAt(mid) < target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A target above the whole row leaves lo at `end`, which is already the next row's first entry,
  // so that test must come first.
  if (lo >= end || nextAt(lo) != target) return std::nullopt;
  return lo;
}

double MappedAssociation::transitionCeiling(std::uint64_t row) const {
  if (row >= static_cast<std::uint64_t>(b_.rowCount)) return 0.0;
  std::atomic<double>& kept = ceilings_[row];
  double ceiling = kept.load(std::memory_order_relaxed);
  if (std::isnan(ceiling)) {
    ceiling = scanCeiling(row);
    kept.store(ceiling, std::memory_order_relaxed);
  }
  return ceiling;
}

double MappedAssociation::scanCeiling(std::uint64_t row) const {
  const double rowBackoff = backoff(row);
  const std::uint8_t* rowAt = b_.bytes.base + b_.rowsAt + 4 * row;
  const std::uint64_t first = loadU32(rowAt);
  const std::uint64_t last = loadU32(rowAt + 4);
  // For a long row the largest value the encoding can give replaces the scan: a looser bound, but
  // still never below a stored value.
  if (last - first > longestScannedRow) {
    const double largest = b_.version >= 2
                               ? *std::max_element(b_.codebook.begin(), b_.codebook.end())
                               : largestQuantized;
    return std::max(largest, rowBackoff);
  }
  // Starting from the backoff covers missing pairs, which transition() scores with it; an empty
  // row yields just the backoff.
  double ceiling = rowBackoff;
  for (std::uint64_t k = first; k < last; ++k) ceiling = std::max(ceiling, valueAt(k));
  return ceiling;
}

}  // namespace brevanto
