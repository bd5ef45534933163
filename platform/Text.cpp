/*
 * Walks, measures, normalizes and classifies UTF-8 text. The scalar walks advance by the length
 * decodeUtf8At reports, which is at least one byte, so they end even on ill-formed input. The
 * grapheme functions go through forEachCluster, which chooses between an ASCII shortcut, ICU's
 * break iterator and a scalar-by-scalar fallback. Clusters and trimmed text are views into the
 * caller's bytes and must not outlive them. nfc and nfkc share normalizedWith, which returns the
 * input unchanged when ICU reports an error.
 */
#include "platform/Text.h"

#include <cstdio>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <mutex>

namespace brevanto::platform {
namespace {

// CR disqualifies the text because CR LF is a single grapheme cluster: "a\r\n" has two clusters,
// while the one-byte shortcut would count three.
bool isPlainAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

// Returns null when ICU cannot build the iterator; forEachCluster then falls back to scalars.
std::unique_ptr<icu::BreakIterator> makeCharacterIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  return it;
}

// Grapheme boundaries (byte offsets, starting with 0 and ending with size).
template <typename Visit>
void forEachCluster(std::string_view utf8, Visit visit) {
  if (utf8.empty()) return;
  if (isPlainAscii(utf8)) {
    for (std::size_t i = 0; i < utf8.size(); ++i) visit(utf8.substr(i, 1));
    return;
  }
  // A break iterator carries its text and position, so threads cannot share one. Keeping one per
  // thread avoids building it on each call.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = makeCharacterIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (iterator == nullptr || U_FAILURE(status)) {
    if (text != nullptr) utext_close(text);
    // Without ICU's rules, fall back to one scalar per character.
    std::size_t i = 0;
    while (i < utf8.size()) {
      const std::size_t step = decodeUtf8At(utf8, i).length;
      visit(utf8.substr(i, step));
      i += step;
    }
    return;
  }
  iterator->setText(text, status);
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    // Over a UTF-8 UText the boundaries are byte offsets, so they can cut the view directly.
    visit(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  utext_close(text);
}

locale_t cLocale() {
  // Created on first use and kept for the life of the process, so parseDouble does not pay for it
  // on each call.
  static locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

// The ranges pick one to four bytes, with six bits in each continuation byte. U+20AC takes the
// three-byte branch and becomes E2 82 AC. Surrogates and values above U+10FFFF are not checked
// for, so the caller must pass a real scalar.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = decodeUtf8At(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      // One U+FFFD stands for the whole bad step: E2 82 41 gives U+FFFD and then "A". It takes
      // three bytes, so the output can outgrow the input size reserved above.
      appendUtf8(out, step.scalar);
    }
    i += step.length;
  }
  return out;
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
  return decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = decodeUtf8At(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::vector<char32_t> unicodeScalars(std::string_view utf8) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Utf8Step step = decodeUtf8At(utf8, i);
    // An ill-formed sequence contributes one U+FFFD, so the result has as many entries as
    // unicodeScalarCount reports.
    out.push_back(step.scalar);
    i += step.length;
  }
  return out;
}

std::size_t unicodeScalarCount(std::string_view utf8) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    i += decodeUtf8At(utf8, i).length;
    ++count;
  }
  return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view utf8) {
  std::vector<std::string_view> out;
  forEachCluster(utf8, [&out](std::string_view cluster) { out.push_back(cluster); });
  return out;
}

std::size_t graphemeCount(std::string_view utf8) {
  std::size_t count = 0;
  forEachCluster(utf8, [&count](std::string_view) { ++count; });
  return count;
}

std::string_view firstGrapheme(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (static_cast<unsigned char>(utf8[0]) < 0x80 && utf8[0] != '\r') {
    // An ASCII character other than CR begins a cluster of its own unless a
    // combining mark follows it.
    if (utf8.size() == 1 || static_cast<unsigned char>(utf8[1]) < 0x80) return utf8.substr(0, 1);
  }
  std::string_view first;
  bool done = false;
  forEachCluster(utf8, [&](std::string_view cluster) {
    // The visitor has no way to stop the walk, so clusters after the first are visited and
    // ignored.
    if (!done) {
      first = cluster;
      done = true;
    }
  });
  return first;
}

namespace {

std::string normalizedWith(const icu::Normalizer2* normalizer, UErrorCode status, std::string_view utf8) {
  // `status` comes from the caller's lookup of the normalizer, so this check must precede any use
  // of the pointer.
  if (U_FAILURE(status)) return std::string(utf8);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return normalizedWith(normalizer, status, utf8);
}

std::string nfkc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  return normalizedWith(normalizer, status, utf8);
}

namespace {

// Whether a well-formed white-space scalar starts at `offset`; `length` is
// the bytes it takes.
bool isWhiteSpaceAt(std::string_view utf8, std::size_t offset, std::size_t& length) {
  const Utf8Step step = decodeUtf8At(utf8, offset);
  length = step.length;
  return step.valid && u_hasBinaryProperty(static_cast<UChar32>(step.scalar), UCHAR_WHITE_SPACE) != 0;
}

}  // namespace

// Trims the front by walking forward and the back by finding the last scalar's lead byte. For the
// bytes 20 61 E3 80 80, `begin` moves to 1; from `end` 5 the lead is found at 2, U+3000 is
// dropped, and "a" remains. Text of white space alone gives an empty view.
std::string_view trimWhitespace(std::string_view utf8) {
  std::size_t begin = 0;
  std::size_t end = utf8.size();
  std::size_t length = 0;
  while (begin < end && isWhiteSpaceAt(utf8.substr(0, end), begin, length)) begin += length;
  while (end > begin) {
    // Back to the lead byte of the last scalar.
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(utf8[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    // The scalar at `lead` must reach exactly to `end`. In 61 20 80 the search steps back over the
    // stray 80 to the space, which is one byte long and ends short of `end`, so trimming stops and
    // both bytes stay.
    if (!isWhiteSpaceAt(utf8.substr(0, end), lead, length) || lead + length != end) break;
    end = lead;
  }
  return utf8.substr(begin, end - begin);
}

bool isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0; }

// Wider than decimal digits: a fraction such as U+00BD has a numeric type too.
bool isNumeric(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0; }

bool isUnifiedIdeograph(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UNIFIED_IDEOGRAPH) != 0;
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above and fall outside A to Z, so UTF-8 text
    // passes through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowercased(std::string_view utf8) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString lower(source);
  // The explicit root locale keeps "I" mapping to "i" even when the process default is Turkish.
  // The result can differ in byte length from the input.
  lower.toLower(icu::Locale::getRoot());
  std::string out;
  lower.toUTF8String(out);
  return out;
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  // strtod skips leading white space by itself, so it has to be refused before the call.
  if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r') {
    return std::nullopt;
  }
  // strtod needs a terminated string; an embedded NUL cannot be consumed.
  const std::string copy(text);
  if (copy.size() != std::char_traits<char>::length(copy.c_str())) return std::nullopt;
  char* end = nullptr;
  // The range error is not consulted, so "1e999" comes back as infinity. strtod's other forms,
  // such as "inf", "nan" and hexadecimal, are accepted as well.
  const double value = ::strtod_l(copy.c_str(), &end, cLocale());
  // "1.5x" stops at the "x" and fails here, as does text with no number at all, where `end` stays
  // at the start.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace brevanto::platform

namespace brevanto::platform {

std::string printableForTerminal(std::string_view text) {
  std::string out;
  for (const char32_t scalar : unicodeScalars(decodeUtf8Lossy(text))) {
    // Bidirectional embeddings, overrides and isolates would reorder the
    // rest of the line as the terminal shows it.
    const bool bidiControl = (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
    if (scalar < 0x20 || scalar == 0x7F || (scalar >= 0x80 && scalar < 0xA0) || bidiControl) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(scalar));
      out += buffer;
    } else {
      appendUtf8(out, scalar);
    }
  }
  return out;
}

}  // namespace brevanto::platform
