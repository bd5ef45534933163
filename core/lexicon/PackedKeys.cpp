/*
 * Packs byte strings into one array with an offset table, and compares byte ranges. The
 * constructor records 0 and then each key's end, which is also the next key's start: "ab", "", "c"
 * give 0, 2, 2, 3.
 */
#include "core/lexicon/PackedKeys.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace brevanto {

PackedKeys::PackedKeys(const std::vector<std::string_view>& keys) {
  starts_.reserve(keys.size() + 1);
  starts_.push_back(0);
  std::uint64_t total = 0;
  for (const std::string_view key : keys) total += key.size();
  // Offsets are 32-bit, so the total is checked before any end is narrowed; a wrapped offset would
  // break every later key.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("PackedKeys: more than 4 GiB of key bytes");
  }
  bytes_.reserve(static_cast<std::size_t>(total));
  for (const std::string_view key : keys) {
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }
}

bool PackedKeys::hasPrefix(std::int64_t index, std::span<const std::uint8_t> prefix) const {
  // key() does no bounds check of its own, so the index must be refused here.
  if (index < 0 || static_cast<std::size_t>(index) + 1 >= starts_.size()) {
    throw std::out_of_range("PackedKeys::hasPrefix: no such key");
  }
  const auto k = key(static_cast<std::size_t>(index));
  if (k.size() < prefix.size()) return false;
  return prefix.empty() || std::memcmp(k.data(), prefix.data(), prefix.size()) == 0;
}

int compareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty span may hold a null pointer, which memcmp must not receive even for zero bytes.
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace brevanto
