#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/LexiconPosting.h"
#include "core/lexicon/StringMap.h"

// Reader of "lexicon.bin": a 16-byte header ("BVX1", format version, scheme
// identifier, key count, posting count), then key records back to back: key
// length byte, key bytes, 16-bit posting count, and per posting a length
// byte, the word bytes and a 32-bit float logFreq. Little-endian, unaligned.
namespace brevanto::LexiconBlobFormat {

inline constexpr std::array<std::uint8_t, 4> magic{'B', 'V', 'X', '1'};
inline constexpr std::uint16_t supportedFormatVersion = 1;
inline constexpr std::uint64_t headerSize = 16;
// Smallest key record (empty key, no postings) and smallest posting (empty
// word): bounds for pre-sizing containers from the bytes actually present.
inline constexpr std::uint64_t minKeyRecordSize = 1 + 2;
inline constexpr std::uint64_t minPostingSize = 1 + 4;

struct Header {
  std::uint16_t formatVersion = 0;
  std::uint16_t schemeId = 0;
  std::uint32_t keyCount = 0;
  std::uint32_t postingCount = 0;

  friend bool operator==(const Header&, const Header&) = default;
};

class ParseError : public std::runtime_error {
 public:
  enum class Kind { unsupportedFormatVersion, schemeMismatch, badMagic, truncated, nonFiniteValue };

  static ParseError unsupportedFormatVersion(std::uint16_t found) {
    return {Kind::unsupportedFormatVersion, 0, found};
  }
  static ParseError schemeMismatch(std::uint16_t expected, std::uint16_t found) {
    return {Kind::schemeMismatch, expected, found};
  }
  static ParseError badMagic() { return {Kind::badMagic, 0, 0}; }
  static ParseError truncated() { return {Kind::truncated, 0, 0}; }
  // A logFreq that is NaN or infinite.
  static ParseError nonFiniteValue() { return {Kind::nonFiniteValue, 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  // schemeMismatch: the loading scheme's identifier; 0 otherwise.
  std::uint16_t expected() const noexcept { return expected_; }
  // unsupportedFormatVersion: the version found; schemeMismatch: the file's
  // scheme identifier; 0 otherwise.
  std::uint16_t found() const noexcept { return found_; }

  friend bool operator==(const ParseError& a, const ParseError& b) noexcept {
    return a.kind_ == b.kind_ && a.expected_ == b.expected_ && a.found_ == b.found_;
  }

 private:
  ParseError(Kind kind, std::uint16_t expected, std::uint16_t found);

  Kind kind_;
  std::uint16_t expected_;
  std::uint16_t found_;
};

using Table = StringMap<std::vector<LexiconPosting>>;

// Validates the header against the loading scheme's identifier.
Header parseHeader(std::span<const std::uint8_t> bytes, std::uint16_t expectedSchemeId);

// The whole file as a table from key to postings in file order; a key that
// occurs again replaces the earlier record's postings.
Table parse(std::span<const std::uint8_t> bytes, std::uint16_t expectedSchemeId);

// Walks `keyCount` key records from the end of the header, checking every
// field against the end of the bytes before it is read. Calls
// onKey(keyBytes, postingCountOffset, postingCount) once per record, then
// onPosting(wordBytes, logFreq) for each of its postings. Throws `truncated`
// at the first field that runs past the end and `nonFiniteValue` for a NaN or
// infinite logFreq. Both the table parser and the in-place reader use it, so
// they accept exactly the same files.
template <typename OnKey, typename OnPosting>
void forEachRecord(std::span<const std::uint8_t> bytes, std::uint32_t keyCount, OnKey&& onKey,
                   OnPosting&& onPosting) {
  ByteCursor cursor(bytes, headerSize);
  for (std::uint32_t k = 0; k < keyCount; ++k) {
    const auto keyLength = cursor.u8();
    if (!keyLength) throw ParseError::truncated();
    const auto key = cursor.bytes(*keyLength);
    if (!key) throw ParseError::truncated();
    const std::uint64_t countOffset = cursor.position();
    const auto count = cursor.u16();
    if (!count) throw ParseError::truncated();
    onKey(*key, countOffset, *count);
    for (std::uint32_t p = 0; p < *count; ++p) {
      const auto wordLength = cursor.u8();
      if (!wordLength) throw ParseError::truncated();
      const auto word = cursor.bytes(*wordLength);
      if (!word) throw ParseError::truncated();
      const auto logFreq = cursor.f32();
      if (!logFreq) throw ParseError::truncated();
      if (!std::isfinite(*logFreq)) throw ParseError::nonFiniteValue();
      onPosting(*word, *logFreq);
    }
  }
}

}  // namespace brevanto::LexiconBlobFormat
