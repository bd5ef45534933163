#pragma once

// The candidate window's content as labelled rows of text: the sentence
// rows (the recommended sentence, then polish and completion when they take
// part) and the current page of words, each labelled with the digit that
// picks it, so the recommended sentence is labelled 0.

#include <cstdint>
#include <string>
#include <vector>

#include "core/wire/CandidateBarModel.h"

namespace brevanto::terminal {

struct CandidateRows {
  struct Entry {
    std::string label;  // the digit that picks it
    std::string text;
    bool highlighted = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> sentences;
  std::vector<Entry> words;  // the current page
  std::int64_t page = 0;     // from 0
  std::int64_t pageCount = 1;

  static CandidateRows of(const CandidateBarModel& model);

  // "1 你好  2 你  3 拟"; empty without words.
  std::string wordLine() const;
  // "第 1/3 页".
  std::string pageText() const;
};

}  // namespace brevanto::terminal
