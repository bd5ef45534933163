#include "core/engine/EdgeOrder.h"

#include <algorithm>
#include <cmath>

#include "core/engine/Lattice.h"
#include "platform/Text.h"

namespace brevanto::EdgeOrder {
namespace {

// Scalars whose text is NFC on their own and that never combine with a
// neighbour: everything below U+0300 (the first combining mark), CJK symbols
// before the ideographic tone marks, the CJK ideographs of the BMP and the
// full-width ASCII forms.
bool isStableScalar(char32_t c) {
  return c < 0x300 || (c >= 0x3000 && c <= 0x3029) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF5E);
}

// Whether a word is certainly NFC: valid UTF-8 made of stable scalars only.
bool isKnownNfc(std::string_view word) {
  const auto* p = reinterpret_cast<const unsigned char*>(word.data());
  const std::size_t n = word.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xCB) {  // U+0080 ..< U+0300
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
      continue;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      const char32_t c =
          (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (c < 0x800 || !isStableScalar(c)) return false;  // overlong forms and surrogates included
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

Key keyOf(const SpanEdge& edge, const LatticeConfig& config) {
  return Key{Lattice::rankValue(edge, config), edge.logFreq, edge.end - edge.start, edge.word};
}

int compareScores(double a, double b) {
  const bool aNaN = std::isnan(a);
  const bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

int compareWords(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // UTF-8 bytes compared as unsigned values order like the scalars they encode.
  if (isKnownNfc(a) && isKnownNfc(b)) return sign(a.compare(b));
  return sign(platform::nfc(a).compare(platform::nfc(b)));
}

int compare(const Key& a, const Key& b) {
  if (const int byRank = compareScores(a.rank, b.rank)) return byRank;
  if (const int byFrequency = compareScores(a.logFreq, b.logFreq)) return byFrequency;
  if (a.length != b.length) return a.length > b.length ? -1 : 1;
  return compareWords(a.word, b.word);
}

void sortIndices(std::vector<std::uint32_t>& indices, const std::vector<Key>& keys) {
  const auto before = [&keys](std::uint32_t x, std::uint32_t y) {
    return compare(keys[x], keys[y]) < 0;
  };
  // Lattice lists are short: an insertion sort needs no buffer and stays stable
  // because an element only moves past ones it strictly precedes.
  if (indices.size() <= 64) {
    for (std::size_t i = 1; i < indices.size(); ++i) {
      const std::uint32_t moving = indices[i];
      std::size_t j = i;
      while (j > 0 && before(moving, indices[j - 1])) {
        indices[j] = indices[j - 1];
        --j;
      }
      indices[j] = moving;
    }
    return;
  }
  std::stable_sort(indices.begin(), indices.end(), before);
}

}  // namespace brevanto::EdgeOrder
