#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "platform/SharedBytes.h"

namespace brevanto {

// A data file's bytes with a base pointer and a count; every copy keeps the
// bytes alive. Readers check offsets against `count` themselves and read
// multi-byte fields unaligned, little-endian.
struct MappedBytes {
  platform::SharedBytes storage;
  const std::uint8_t* base = nullptr;
  std::int64_t count = 0;

  MappedBytes() = default;
  explicit MappedBytes(platform::SharedBytes bytes)
      : storage(std::move(bytes)),
        base(storage.data()),
        count(static_cast<std::int64_t>(storage.size())) {}

  std::span<const std::uint8_t> data() const noexcept {
    return {base, static_cast<std::size_t>(count)};
  }
};

// Unaligned little-endian loads; the caller has checked the bounds.
inline std::uint16_t loadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t loadI16(const std::uint8_t* p) { return static_cast<std::int16_t>(loadU16(p)); }
inline std::uint32_t loadU24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t loadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(loadU32(p)) |
         (static_cast<std::uint64_t>(loadU32(p + 4)) << 32);
}
inline float loadF32(const std::uint8_t* p) {
  const std::uint32_t bits = loadU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace brevanto
