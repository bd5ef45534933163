#pragma once

// The layout of the candidate bar for one CandidateBarModel: up to three
// sentence rows on top (the recommended sentence, the polished sentence,
// the continuation), then the current page's words in a grid of three
// columns, each preceded by the digit that picks it, and a page text
// ("2/3") at the right end of the last line. Coordinates are flipped
// (origin at the top left, y growing downwards), in points.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/TextMeasurer.h"
#include "core/context/Rect.h"
#include "core/wire/CandidateBarModel.h"

namespace brevanto {

// The shared measures of the bar, made once per measurer.
struct CandidateBarMetrics {
  // The height of "字" in the candidate font, rounded up.
  double candidateLineHeight = 0;
  // The widest of the five marks, each rounded up.
  double widestMarkWidth = 0;

  static CandidateBarMetrics measure(const TextMeasurer& measurer);
};

struct CandidateBarLayout {
  struct Cell {
    enum class Kind { sentence, word, smartSlot, polishSlot, completionSlot };
    std::string label;  // the digit that picks it
    Kind kind = Kind::sentence;
    std::string text;  // sentence and word cells; the slots read the model when drawn
    Rect rect;
    friend bool operator==(const Cell&, const Cell&) = default;
  };

  struct PageIndicator {
    std::string text;
    Rect rect;
    friend bool operator==(const PageIndicator&, const PageIndicator&) = default;
  };

  TextSize size;
  // Sentence rows first, then the page's words; the model's `highlighted`
  // counts in this list.
  std::vector<Cell> cells;
  std::optional<PageIndicator> pageIndicator;
  Rect row1Rect;  // the first row with the top inset
  std::optional<Rect> polishRowRect;      // across the full bar width
  std::optional<Rect> completionRowRect;  // likewise

  // The layout of a model, sentence rows limited to `maxSentenceWidth`.
  static CandidateBarLayout make(const CandidateBarModel& model, double maxSentenceWidth,
                                 const TextMeasurer& measurer, const CandidateBarMetrics& metrics);

  friend bool operator==(const CandidateBarLayout&, const CandidateBarLayout&) = default;
};

// The texts of the model rows, the same for measuring and drawing.
namespace CandidateBarText {
// The marks drawn before the model rows' texts, each a symbol and a space.
inline constexpr std::string_view computingMark = "⋯ ";
inline constexpr std::string_view correctedMark = "✦ ";
inline constexpr std::string_view agreedMark = "✓ ";
inline constexpr std::string_view polishedMark = "✧ ";
inline constexpr std::string_view completedMark = "✚ ";

// The mark before each model row: computing, or what the model made of it
// (corrected, agreed, polished, completed); none while there is nothing.
std::string_view smartSlotMark(const CandidateBarModel& model);
std::string_view polishMark(const PolishRowState& state);
std::string_view completionMark(const CompletionRowState& state);

// The smart slot: the provisional sentence while computing, the corrected
// one once landed, else the engine's best sentence.
std::string smartSlot(const CandidateBarModel& model);
// "润色中…" while computing, "无" when disabled or declined.
std::string polishSlot(const PolishRowState& state);
// "…" and the continuation once landed, "续写中…", "无".
std::string completionSlot(const CompletionRowState& state);
}  // namespace CandidateBarText

}  // namespace brevanto
