#pragma once

// Text utilities over ICU and a few locale-independent helpers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::platform {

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
