/*
 * Cuts text into grapheme clusters, leaving text with bytes of 0x80 or above to the platform and
 * walking plain ASCII itself. split and count apply the same CR LF rule, so their results agree on
 * ASCII.
 */
#include "core/scheme/Characters.h"

#include "platform/Text.h"

namespace brevanto::characters {

bool isAscii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void split(std::string_view text, std::vector<std::string_view>& out) {
  if (!isAscii(text)) {
    for (const std::string_view cluster : platform::graphemeClusters(text)) out.push_back(cluster);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    // The bound is tested before the next byte is read, so a CR at the very end stands alone.
    const std::size_t length =
        (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  split(text, out);
  return out;
}

std::size_t count(std::string_view text) {
  if (!isAscii(text)) return platform::graphemeCount(text);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++n;
  }
  return n;
}

bool isSingle(std::string_view text) {
  if (text.size() == 1) return true;
  if (text == "\r\n") return true;
  // Two or more ASCII bytes other than CR LF are several characters, so only non-ASCII text needs
  // counting.
  if (text.empty() || isAscii(text)) return false;
  return platform::graphemeCount(text) == 1;
}

}  // namespace brevanto::characters
