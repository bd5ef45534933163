/*
 * Splits, cuts and compares UTF-8 text by grapheme cluster and canonical equivalence instead of by
 * byte. The cluster views point into the caller's text, and the cutting functions turn their
 * addresses back into byte offsets, so returned views last only as long as that text. Pure ASCII
 * takes a short path without segmentation or normalization; other text goes to the platform
 * functions.
 */
#include "core/llm/CharacterText.h"

#include "platform/Text.h"

namespace brevanto::chartext {
namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Decodes the scalar that starts at `at`; `length` gets its byte count.
char32_t scalarAt(std::string_view text, std::size_t at, std::size_t& length) {
  // Expects well-formed UTF-8 and `at` inside the text. The lead byte gives the length and the top
  // bits, and each following byte adds six: E3 80 80 becomes 0x3000, the ideographic space.
  const auto b0 = static_cast<unsigned char>(text[at]);
  auto cont = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) & 0x3F : 0;
  };
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  if (b0 < 0xE0) {
    length = 2;
    return (char32_t(b0 & 0x1F) << 6) | cont(1);
  }
  if (b0 < 0xF0) {
    length = 3;
    return (char32_t(b0 & 0x0F) << 12) | (char32_t(cont(1)) << 6) | cont(2);
  }
  length = 4;
  return (char32_t(b0 & 0x07) << 18) | (char32_t(cont(1)) << 12) | (char32_t(cont(2)) << 6) |
         cont(3);
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
  if (isAscii(text)) {
    // ASCII clusters are single bytes except CR LF.
    std::vector<std::string_view> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out.push_back(text.substr(i, 2));
        ++i;
      } else {
        out.push_back(text.substr(i, 1));
      }
    }
    return out;
  }
  return platform::graphemeClusters(text);
}

std::size_t count(std::string_view text) { return characters(text).size(); }

std::string_view prefix(std::string_view text, std::size_t n) {
  if (n == 0) return text.substr(0, 0);
  const auto chars = characters(text);
  if (chars.size() <= n) return text;
  // chars[n] is the first character left out, so its distance from the start is the byte length to
  // keep. For a two-byte "é" followed by "ab" and n = 2 that is 3.
  const std::size_t end = static_cast<std::size_t>(chars[n].data() - text.data());
  return text.substr(0, end);
}

std::string_view suffix(std::string_view text, std::size_t n) {
  // Has to come first: with n = 0 the index below would be chars.size(), one past the last
  // character.
  if (n == 0) return text.substr(text.size());
  const auto chars = characters(text);
  if (chars.size() <= n) return text;
  const std::size_t start = static_cast<std::size_t>(chars[chars.size() - n].data() - text.data());
  return text.substr(start);
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    const char32_t c = scalarAt(text, start, length);
    if (!platform::isWhitespace(c)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte space is
    // decoded and removed whole.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length = 0;
    const char32_t c = scalarAt(text, begin, length);
    if (!platform::isWhitespace(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool equivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII is already in NFC, so two different ASCII strings cannot be equivalent.
  if (isAscii(a) && isAscii(b)) return false;
  return platform::nfc(a) == platform::nfc(b);
}

std::string canonical(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  return platform::nfc(text);
}

bool startsWith(std::string_view text, std::string_view head, std::string_view& rest) {
  // Compares as many characters as `head` has, not as many bytes, so a composed "é" matches "e"
  // plus a combining accent, while a plain "e" does not match either. An empty head matches and
  // leaves all of the text; on failure `rest` is untouched.
  const std::size_t n = count(head);
  const auto chars = characters(text);
  if (chars.size() < n) return false;
  const std::size_t end =
      n == chars.size() ? text.size() : static_cast<std::size_t>(chars[n].data() - text.data());
  if (!equivalent(text.substr(0, end), head)) return false;
  rest = text.substr(end);
  return true;
}

bool endsWith(std::string_view text, std::string_view tail, std::string_view& rest) {
  const std::size_t n = count(tail);
  const auto chars = characters(text);
  if (chars.size() < n) return false;
  // An empty tail starts at the end of the text; the index in the other branch would run past the
  // last character.
  const std::size_t start =
      n == 0 ? text.size() : static_cast<std::size_t>(chars[chars.size() - n].data() - text.data());
  if (!equivalent(text.substr(start), tail)) return false;
  rest = text.substr(0, start);
  return true;
}

}  // namespace brevanto::chartext
