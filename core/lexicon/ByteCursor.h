/*
 * Reads fields one after another from a borrowed span of bytes, and adds or multiplies 64-bit
 * values without wrapping. The fixed-width reads wider than a byte share one template that checks
 * the remaining bytes, decodes at the current position and only then advances. The underlying
 * bytes must outlive both the cursor and the spans it hands out.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "core/lexicon/MappedBytes.h"

namespace brevanto {

// Checked 64-bit region arithmetic: nothing when the result overflows.
inline std::optional<std::uint64_t> checkedAdd(std::uint64_t a, std::uint64_t b) {
  // Compares with max - b, which cannot wrap, instead of inspecting a sum that may have: for b = 1
  // only a = 2^64 - 1 is refused.
  if (a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return a + b;
}
inline std::optional<std::uint64_t> checkedMul(std::uint64_t a, std::uint64_t b) {
  // The a != 0 test guards the division; for a = 2, b may go up to 2^63 - 1.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

// A bounds-checked little-endian reader over a file's bytes. Every read
// answers nothing, and leaves the position alone, when the bytes run out;
// loaders turn that into their own `truncated` error.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::uint64_t position = 0)
      : bytes_(bytes), position_(position) {}

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t size() const noexcept { return bytes_.size(); }
  std::uint64_t remaining() const noexcept {
    // A start position past the end counts as nothing left; the plain subtraction would wrap to a
    // huge number and let reads through.
    return position_ >= bytes_.size() ? 0 : bytes_.size() - position_;
  }
  bool canRead(std::uint64_t n) const noexcept { return n <= remaining(); }
  const std::uint8_t* here() const noexcept { return bytes_.data() + position_; }

  bool skip(std::uint64_t n) {
    if (!canRead(n)) return false;
    position_ += n;
    return true;
  }
  std::optional<std::uint8_t> u8() {
    if (!canRead(1)) return std::nullopt;
    return bytes_[position_++];
  }
  std::optional<std::uint16_t> u16() { return read<std::uint16_t>(2, loadU16); }
  std::optional<std::uint32_t> u32() { return read<std::uint32_t>(4, loadU32); }
  std::optional<std::uint64_t> u64() { return read<std::uint64_t>(8, loadU64); }
  std::optional<float> f32() { return read<float>(4, loadF32); }
  std::optional<std::span<const std::uint8_t>> bytes(std::uint64_t n) {
    // A length of 0 succeeds even at the very end and gives an empty span.
    if (!canRead(n)) return std::nullopt;
    const auto out =
        bytes_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(n));
    position_ += n;
    return out;
  }

 private:
  template <typename T>
  std::optional<T> read(std::uint64_t n, T (*load)(const std::uint8_t*)) {
    if (!canRead(n)) return std::nullopt;
    const T value = load(here());
    position_ += n;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_;
};

}  // namespace brevanto
