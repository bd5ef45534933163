#pragma once

// The terminal front end's screen, composed from what the field and the
// candidate window hold: the committed text (wrapped; its last lines, with
// the caret's line kept in view), under it the marked text, under that the
// candidate rows (sentence rows, then the page of words, each labelled with
// the digit that picks it), and the status line at the bottom.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/CandidateBarModel.h"

namespace brevanto::terminal {

struct ScreenContent {
  std::string_view document;
  std::size_t caret = 0;  // byte offset into document
  std::string_view marked;
  std::int64_t markedCursor = 0;  // characters
  const CandidateBarModel* candidates = nullptr;  // null while the window is hidden
  bool englishMode = false;
  std::string_view notice;  // a passing message for the status line
};

struct Frame {
  std::vector<std::string> text;    // each row as plain text
  std::vector<std::string> styled;  // the same rows with their colours
  int cursorRow = 0;                // from 0
  int cursorColumn = 0;

  // Draws the whole frame over the previous one.
  std::string ansi() const;
};

// `height` rows of at most `width` columns.
Frame composeScreen(const ScreenContent& content, int width, int height);

// The status line's text for a mode and a notice.
std::string statusText(bool englishMode, std::string_view notice);

}  // namespace brevanto::terminal
