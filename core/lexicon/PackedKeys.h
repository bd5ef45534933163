#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brevanto {

// Many byte strings in one array: key i is bytes[starts[i] ..< starts[i+1]].
class PackedKeys {
 public:
  PackedKeys() : starts_{0} {}
  explicit PackedKeys(const std::vector<std::string_view>& keys);

  std::size_t count() const noexcept { return starts_.size() - 1; }
  std::span<const std::uint8_t> key(std::size_t index) const noexcept {
    return {bytes_.data() + starts_[index], starts_[index + 1] - starts_[index]};
  }
  // Whether key `index` begins with `prefix`; an empty prefix always does.
  bool hasPrefix(std::int64_t index, std::span<const std::uint8_t> prefix) const;

  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  const std::vector<std::uint32_t>& starts() const noexcept { return starts_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> starts_;
};

// Unsigned lexicographic order of bytes; a proper prefix sorts first.
int compareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

inline std::span<const std::uint8_t> asBytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace brevanto
