#pragma once

#include <cstddef>
#include <string_view>

#include "core/lexicon/LexiconPosting.h"

namespace brevanto {

// One storage form of the word lexicon: LexiconStore answers through this,
// so each form reads straight through without branching on the other.
// ParsedLexicon holds the whole file as a table; MappedLexicon decodes a
// key's postings from the file's bytes on first use.
class LexiconReader {
 public:
  virtual ~LexiconReader() = default;

  // The key's postings in file order; empty for an unknown key. Safe to call
  // from several threads at once.
  virtual PostingList postings(std::string_view key) const = 0;
  // Keys decoded and held for reuse (0 for a form that decodes nothing).
  virtual std::size_t cachedKeyCount() const = 0;
};

}  // namespace brevanto
