#pragma once

// Text utilities over ICU and a few locale-independent helpers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::platform {

// One step of a UTF-8 walk: the scalar at a byte offset and the bytes it
// takes. A well-formed sequence gives its scalar; an ill-formed one gives
// U+FFFD over its maximal subpart (the longest prefix of a well-formed
// sequence, at least one byte), the rule decodeUtf8Lossy replaces by.
// `truncated`: the bytes end inside a sequence well formed so far, so more
// bytes could still complete it.
struct Utf8Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
  bool truncated;
};

// Requires offset < bytes.size().
constexpr Utf8Step decodeUtf8At(std::string_view bytes, std::size_t offset) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[offset + i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true, false};
  // Three-byte scalars (all of CJK) straight through; anything else, and
  // every ill-formed sequence, takes the general path below.
  if (lead >= 0xE0 && lead <= 0xEF && bytes.size() - offset >= 3) {
    const unsigned char second = at(1);
    const unsigned char third = at(2);
    const unsigned char secondLow = lead == 0xE0 ? 0xA0 : 0x80;   // overlong
    const unsigned char secondHigh = lead == 0xED ? 0x9F : 0xBF;  // surrogates
    if (second >= secondLow && second <= secondHigh && (third & 0xC0) == 0x80) {
      const char32_t scalar = (char32_t(lead & 0x0F) << 12) | (char32_t(second & 0x3F) << 6) |
                              char32_t(third & 0x3F);
      return {scalar, 3, true, false};
    }
  }
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return {U'\uFFFD', 1, false, false};
  }
  const std::size_t available = bytes.size() - offset;
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= available) return {U'\uFFFD', i, false, true};
    const unsigned char b = at(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {U'\uFFFD', i, false, false};
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, need + 1, true, false};
}

// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD by
// the Unicode "maximal subpart" rule (one U+FFFD per maximal prefix of a
// valid sequence, else per byte). Valid input comes back byte for byte.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Unicode scalars of valid UTF-8 (use decodeUtf8Lossy first on raw bytes).
std::vector<char32_t> unicodeScalars(std::string_view utf8);
std::size_t unicodeScalarCount(std::string_view utf8);
void appendUtf8(std::string& out, char32_t scalar);

// Text from outside (a server's reply, a stored or merged field, an error
// that quotes its input) made safe to print on a terminal: bytes that are
// not UTF-8 become U+FFFD, and control characters (C0, DEL, C1) and the
// bidirectional overrides and isolates are shown as \u{1B} and the like, so
// nothing printed can drive the terminal or reorder what it shows.
std::string printableForTerminal(std::string_view text);

// Extended grapheme clusters ("characters"), as views into the input.
std::vector<std::string_view> graphemeClusters(std::string_view utf8);
std::size_t graphemeCount(std::string_view utf8);
// The first cluster, or an empty view for empty text.
std::string_view firstGrapheme(std::string_view utf8);

// Canonical composition (NFC).
std::string nfc(std::string_view utf8);
// Compatibility composition (NFKC): full-width forms become ASCII.
std::string nfkc(std::string_view utf8);

// The text without White_Space scalars (spaces, tabs, line breaks) at either
// end; invalid UTF-8 is left as it is.
std::string_view trimWhitespace(std::string_view utf8);

// Unicode properties of one scalar.
bool isAlphabetic(char32_t scalar);   // Alphabetic property
bool isNumeric(char32_t scalar);      // has a Numeric_Type
bool isWhitespace(char32_t scalar);   // White_Space property
// Unified_Ideograph property: a CJK ideograph in its own right, not one of
// the compatibility ideographs that only look like one.
bool isUnifiedIdeograph(char32_t scalar);

inline bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiLower(char32_t c) { return c >= 'a' && c <= 'z'; }
inline bool isAsciiUpper(char32_t c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
std::string asciiLowercased(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string lowercased(std::string_view utf8);

// strtod in the POSIX locale, whatever the process locale: the whole text
// must be consumed and it must not begin with white space.
std::optional<double> parseDouble(std::string_view text);

}  // namespace brevanto::platform
