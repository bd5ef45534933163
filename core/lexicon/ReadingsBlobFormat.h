#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lexicon/StringMap.h"

// Reader of "readings.bin": a 12-byte header ("BVXR", format version, entry
// count, two reserved bytes), then entries back to back: character length
// byte (at least 1), character bytes, reading count byte, and per reading a
// length byte and its bytes. Little-endian, unaligned.
namespace brevanto::BVXRBlobFormat {

inline constexpr std::array<std::uint8_t, 4> magic{'B', 'V', 'X', 'R'};
inline constexpr std::uint16_t supportedFormatVersion = 1;
inline constexpr std::uint64_t headerSize = 12;
// Smallest entry: a one-byte character and no readings.
inline constexpr std::uint64_t minEntrySize = 1 + 1 + 1;

class ParseError : public std::runtime_error {
 public:
  enum class Kind { unsupportedFormatVersion, badMagic, truncated };

  static ParseError unsupportedFormatVersion(std::uint16_t found) {
    return {Kind::unsupportedFormatVersion, found};
  }
  static ParseError badMagic() { return {Kind::badMagic, 0}; }
  static ParseError truncated() { return {Kind::truncated, 0}; }

  Kind kind() const noexcept { return kind_; }
  // unsupportedFormatVersion: the version found; 0 otherwise.
  std::uint16_t found() const noexcept { return found_; }

  friend bool operator==(const ParseError& a, const ParseError& b) noexcept {
    return a.kind_ == b.kind_ && a.found_ == b.found_;
  }

 private:
  ParseError(Kind kind, std::uint16_t found);

  Kind kind_;
  std::uint16_t found_;
};

// Character (one extended grapheme cluster) to its readings in file order.
using Table = StringMap<std::vector<std::string>>;

// Each entry is stored under the first character of its decoded character
// field; a later entry for the same character replaces the earlier one.
Table parse(std::span<const std::uint8_t> bytes);

}  // namespace brevanto::BVXRBlobFormat
