#pragma once

// What the harnesses share: a check that aborts (so libFuzzer reports the
// input) and the framing the override harness and its seeds use.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace brevanto::fuzz {

// A broken invariant is a finding, like a crash.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Splits an input into `count` parts, each a little-endian 32-bit length
// (cut to what is left) and that many bytes; missing parts are empty.
inline std::vector<std::span<const std::uint8_t>> splitFramed(std::span<const std::uint8_t> input,
                                                              std::size_t count) {
  std::vector<std::span<const std::uint8_t>> parts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    if (input.size() - at >= 4) {
      for (int b = 0; b < 4; ++b) length |= std::uint64_t{input[at + static_cast<std::size_t>(b)]} << (8 * b);
      at += 4;
    } else {
      at = input.size();
    }
    const std::size_t take = static_cast<std::size_t>(
        length < input.size() - at ? length : input.size() - at);
    parts.push_back(input.subspan(at, take));
    at += take;
  }
  return parts;
}

inline std::vector<std::uint8_t> joinFramed(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) {
    const auto length = static_cast<std::uint32_t>(part.size());
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(length >> (8 * b)));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace brevanto::fuzz
