#pragma once

#include <string_view>

#include "core/lexicon/LexiconPosting.h"
#include "core/lexicon/LexiconReader.h"
#include "core/lexicon/StringMap.h"

namespace brevanto {

// The whole lexicon as a table from key to postings.
class ParsedLexicon final : public LexiconReader {
 public:
  explicit ParsedLexicon(StringMap<PostingList> table) : table_(std::move(table)) {}

  PostingList postings(std::string_view key) const override {
    const auto it = table_.find(key);
    return it == table_.end() ? PostingList() : it->second;
  }
  std::size_t cachedKeyCount() const override { return 0; }

 private:
  StringMap<PostingList> table_;
};

}  // namespace brevanto
