#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lexicon/LexiconPosting.h"

namespace brevanto {

struct LexiconWriterKey {
  std::string key;
  std::vector<LexiconPosting> postings;
};

// The bytes of a "lexicon.bin" holding `keys` in the given order (the header's
// postingCount is the total). Deterministic: equal input, equal bytes. Throws
// std::invalid_argument, before writing anything, for a key or word over 255
// bytes, more than 65535 postings for one key, a NaN or infinite logFreq, or
// counts beyond the header's 32-bit fields.
std::vector<std::uint8_t> writeLexicon(const std::vector<LexiconWriterKey>& keys,
                                       std::uint16_t schemeId = 1);

}  // namespace brevanto
