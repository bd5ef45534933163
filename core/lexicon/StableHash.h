#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace brevanto::StableHash {

inline constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kPrime = 0x100000001b3ULL;

// 64-bit FNV-1a over UTF-8 bytes: the same in every process and on every
// machine, so hashes built from a file match hashes of looked-up keys.
constexpr std::uint64_t fnv1a(std::string_view utf8) {
  std::uint64_t hash = kOffsetBasis;
  for (const char c : utf8) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= kPrime;
  }
  return hash;
}

inline std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = kOffsetBasis;
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kPrime;
  }
  return hash;
}

}  // namespace brevanto::StableHash
