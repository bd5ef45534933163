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
  for (std::size_t i = 0; i < word.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(word, i);
    if (!step.valid || !isStableScalar(step.scalar)) return false;
    i += step.length;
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
