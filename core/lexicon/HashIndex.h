#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace brevanto {

// Sorted 64-bit key hashes with a 32-bit value each. Keys are not stored: two
// keys with equal hashes cannot be told apart, and a lookup answers the value
// at the first position of that hash, which is the one given last (a key
// written twice keeps its later record, as the parsed forms do).
class HashIndex {
 public:
  HashIndex() = default;
  // Takes parallel arrays in file order and sorts them together by hash.
  HashIndex(std::vector<std::uint64_t> hashes, std::vector<std::uint32_t> values);

  std::optional<std::uint32_t> lookup(std::uint64_t hash) const;

  const std::vector<std::uint64_t>& hashes() const noexcept { return hashes_; }
  const std::vector<std::uint32_t>& values() const noexcept { return values_; }
  std::size_t size() const noexcept { return hashes_.size(); }

 private:
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> values_;
};

}  // namespace brevanto
