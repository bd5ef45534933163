/*
 * Trims, cuts and checks UTF-8 text, returning new strings and leaving the caller's bytes alone.
 * Trimming repairs malformed input and then works by scalar; the two cuts work by grapheme cluster
 * and turn a cluster's position back into a byte offset.
 */
#include "core/llm/remote/RemoteText.h"

#include <vector>

#include "platform/Text.h"

namespace brevanto::remote {
namespace {

// Byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequenceLength(unsigned char lead) {
  // The high bits of the lead byte give the length: 0xE3, which starts the ideographic space
  // U+3000, shifted right by 4 is 0xE, so 3.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

}  // namespace

std::string trimmed(std::string_view text) {
  // Both loops step by lead and continuation bytes, which needs valid UTF-8. Malformed input is
  // therefore returned repaired, even when there is nothing to trim.
  const std::string valid = platform::isValidUtf8(text) ? std::string(text) : platform::decodeUtf8Lossy(text);
  std::string_view rest(valid);
  // From the front, one scalar at a time.
  while (!rest.empty()) {
    const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(rest.front())), rest.size());
    const auto scalars = platform::unicodeScalars(rest.substr(0, n));
    if (scalars.empty() || !platform::isWhitespace(scalars.front())) break;
    rest.remove_prefix(n);
  }
  // From the back: step over continuation bytes to the lead byte.
  while (!rest.empty()) {
    std::size_t start = rest.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(rest[start]) & 0xC0) == 0x80) --start;
    const auto scalars = platform::unicodeScalars(rest.substr(start));
    if (scalars.empty() || !platform::isWhitespace(scalars.front())) break;
    rest.remove_suffix(rest.size() - start);
  }
  return std::string(rest);
}

std::string lastCharacters(std::string_view text, std::size_t count) {
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  if (clusters.size() <= count) return std::string(text);
  // Without this, the index below would be clusters.size(), one past the end.
  if (count == 0) return {};
  const std::string_view first = clusters[clusters.size() - count];
  return std::string(text.substr(static_cast<std::size_t>(first.data() - text.data())));
}

std::string firstCharacters(std::string_view text, std::size_t count) {
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  if (clusters.size() <= count) return std::string(text);
  const std::string_view next = clusters[count];
  return std::string(text.substr(0, static_cast<std::size_t>(next.data() - text.data())));
}

bool containsControlCharacter(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace brevanto::remote
