/*
 * Computes where the parts of the candidate bar go, without drawing them. make() measures the
 * sentence rows and the words first, because the content width depends on the widest of them and
 * on the page text; only then does it place cells, from top to bottom. Sentence rows are stacked
 * above a three-column word grid, and the page indicator sits at the right end of the last line.
 * The CandidateBarText functions choose the words and marks for the smart, polish and completion
 * slots from their states. Metrics are measured separately and passed in, so they can be reused
 * between layouts.
 */
#include "app/panel/CandidateBarLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace brevanto {
namespace {

// The label's 8-point left margin, 4 points to the text and 8 after it.
constexpr double kLabelPadding = 20;
// Room the smart slot keeps for a replacement text a little wider than its own.
constexpr double kSmartSlotExtra = 24;
// Height of a one-line row and of a grid row; a wrapped sentence row grows from it.
constexpr double kRowHeight = 30;
constexpr double kMinimumContent = 76;
// Floor for the caller's sentence width, so a tiny limit cannot squeeze a row below this.
constexpr double kMinimumRowLimit = 96;
constexpr double kMaximumWordCell = 200;
constexpr double kColumnGap = 6;
constexpr double kMarginX = 10;
constexpr double kMarginY = 5;
constexpr std::int64_t kColumns = 3;

// Rounds up to whole points so that a cell is not a fraction narrower than its text.
double textWidth(const TextMeasurer& measurer, std::string_view text, FontRole font) {
  return std::ceil(measurer.lineSize(text, font).width);
}

// A sentence row measured but not yet placed: its position and, for some kinds, its final width
// wait for the content width.
struct SentenceEntry {
  CandidateBarLayout::Cell::Kind kind;
  std::string label;
  std::string text;  // the sentence text of a `sentence` cell
  double width;
  double height;
};

}  // namespace

// Takes the line height from one sample character and the widest of the five marks, so rows can
// reserve room for a mark without knowing which one will show.
CandidateBarMetrics CandidateBarMetrics::measure(const TextMeasurer& measurer) {
  CandidateBarMetrics metrics;
  metrics.candidateLineHeight = std::ceil(measurer.lineSize("字", FontRole::candidate).height);
  for (const std::string_view mark :
       {CandidateBarText::computingMark, CandidateBarText::correctedMark,
        CandidateBarText::agreedMark, CandidateBarText::polishedMark,
        CandidateBarText::completedMark}) {
    metrics.widestMarkWidth =
        std::max(metrics.widestMarkWidth, textWidth(measurer, mark, FontRole::candidate));
  }
  return metrics;
}

namespace CandidateBarText {

// An empty result means that no mark is shown.
std::string_view smartSlotMark(const CandidateBarModel& model) {
  switch (model.slot1.kind()) {
    case Slot1State::Kind::computing: return computingMark;
    case Slot1State::Kind::landed: return correctedMark;
    case Slot1State::Kind::settledAgreed: return agreedMark;
    case Slot1State::Kind::unavailable: break;
  }
  return {};
}

std::string_view polishMark(const PolishRowState& state) {
  if (state.is(PolishRowState::Kind::computing)) return computingMark;
  if (state.is(PolishRowState::Kind::landed)) return polishedMark;
  return {};
}

std::string_view completionMark(const CompletionRowState& state) {
  if (state.is(CompletionRowState::Kind::computing)) return computingMark;
  if (state.is(CompletionRowState::Kind::landed)) return completedMark;
  return {};
}

// The slot's own text is used while computing and once landed; in the other states the engine's
// best sentence stands in.
std::string smartSlot(const CandidateBarModel& model) {
  switch (model.slot1.kind()) {
    case Slot1State::Kind::computing:
    case Slot1State::Kind::landed: return model.slot1.text();
    case Slot1State::Kind::settledAgreed:
    case Slot1State::Kind::unavailable: return model.engineBest;
  }
  return model.engineBest;
}

std::string polishSlot(const PolishRowState& state) {
  switch (state.kind()) {
    case PolishRowState::Kind::landed: return state.text();
    case PolishRowState::Kind::computing: return "润色中…";
    case PolishRowState::Kind::disabled:
    case PolishRowState::Kind::declined: return "无";
  }
  return "无";
}

std::string completionSlot(const CompletionRowState& state) {
  switch (state.kind()) {
    case CompletionRowState::Kind::landed: return "…" + state.text();
    case CompletionRowState::Kind::computing: return "续写中…";
    case CompletionRowState::Kind::disabled:
    case CompletionRowState::Kind::declined: return "无";
  }
  return "无";
}

}  // namespace CandidateBarText

CandidateBarLayout CandidateBarLayout::make(const CandidateBarModel& model, double maxSentenceWidth,
                                            const TextMeasurer& measurer,
                                            const CandidateBarMetrics& metrics) {
  using Kind = Cell::Kind;
  const double lineHeight = metrics.candidateLineHeight;
  CandidateBarLayout layout;

  // 1. Sentence rows.
  const double rowLimit = std::max(maxSentenceWidth, kMinimumRowLimit);
  std::vector<SentenceEntry> sentences;
  const std::vector<CandidateBarModel::SlotTarget> rows = model.sentenceRows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Row labels count from 0, and a row is one line high until wrapping proves otherwise.
    SentenceEntry entry{Kind::sentence, std::to_string(r), {}, 0, kRowHeight};
    const double labelWidth = textWidth(measurer, entry.label, FontRole::label);
    std::string measured;
    double prefix = labelWidth + kLabelPadding;
    double extra = 0;
    switch (rows[r].kind) {
      case CandidateBarModel::SlotTarget::Kind::recommended:
        if (model.smartSlotEngaged()) {
          entry.kind = Kind::smartSlot;
          // The smart slot is measured with one extra character besides its spare room. entry.text
          // stays empty for the smart, polish and completion slots, whose cells are told apart by
          // kind.
          measured = CandidateBarText::smartSlot(model) + "字";
          // Room for the widest mark is reserved whichever mark shows, so a change of mark alone
          // does not change the row's width.
          prefix += metrics.widestMarkWidth;
          extra = kSmartSlotExtra;
        } else {
          entry.text = model.engineBest;
          measured = model.engineBest;
        }
        break;
      case CandidateBarModel::SlotTarget::Kind::engineBest:
      case CandidateBarModel::SlotTarget::Kind::word:
        entry.text = model.engineBest;
        measured = model.engineBest;
        break;
      case CandidateBarModel::SlotTarget::Kind::polished:
        entry.kind = Kind::polishSlot;
        measured = CandidateBarText::polishSlot(model.polish);
        prefix += metrics.widestMarkWidth;
        break;
      case CandidateBarModel::SlotTarget::Kind::completed:
        entry.kind = Kind::completionSlot;
        measured = CandidateBarText::completionSlot(model.completion);
        prefix += metrics.widestMarkWidth;
        break;
    }
    // A plain sentence 100 wide with a label of 7 needs 100 + 7 + 20 = 127.
    const double natural = textWidth(measurer, measured, FontRole::candidate) + prefix + extra;
    if (natural <= rowLimit) {
      entry.width = natural;
    } else {
      // Only the text wraps, so label, mark and spare room come off first; the floor of 1 covers a
      // limit they use up.
      const double wrapWidth = std::max(rowLimit - prefix - extra, 1.0);
      const double height = measurer.wrappedSize(measured, FontRole::candidate, wrapWidth).height;
      const double lines = std::max(std::ceil(height / lineHeight), 1.0);
      entry.width = rowLimit;
      // Keeps a single row's vertical padding around the lines: with a line height of 24, three
      // lines give 72 + 6 = 78, and one line gives the usual 30.
      entry.height = lines * lineHeight + (kRowHeight - lineHeight);
    }
    sentences.push_back(std::move(entry));
  }

  // 2. Word measures.
  const std::span<const Candidate> words = model.visibleWords();
  const auto wordCount = static_cast<std::int64_t>(words.size());
  std::array<double, kColumns> columnWidths{};
  std::vector<std::string> wordLabels;
  for (std::int64_t j = 0; j < wordCount; ++j) {
    // One less than the slot number, in line with the sentence labels that start at 0.
    std::string label = std::to_string(model.slotNumber(j) - 1);
    // A label of 7 and a word of 50 give 7 + 12 + 50 + 8 = 77; a long word stops at the cap, so
    // one word cannot stretch its column without limit.
    const double cell = std::min(textWidth(measurer, label, FontRole::label) + 12 +
                                     textWidth(measurer, words[static_cast<std::size_t>(j)].word,
                                               FontRole::candidate) +
                                     8,
                                 kMaximumWordCell);
    // Words fill rows from left to right, so words 0, 3 and 6 share column 0, which takes the
    // width of its widest cell.
    double& column = columnWidths[static_cast<std::size_t>(j % kColumns)];
    column = std::max(column, cell);
    wordLabels.push_back(std::move(label));
  }

  // 3. Word rows.
  const std::int64_t gridRows = (wordCount + kColumns - 1) / kColumns;
  std::vector<double> gridRowWidths;
  for (std::int64_t g = 0; g < gridRows; ++g) {
    // The last row may be short: with 7 words, row 2 has min(3, 7 - 6) = 1 cell and therefore no
    // gap.
    const std::int64_t k = std::min(kColumns, wordCount - kColumns * g);
    double width = static_cast<double>(k - 1) * kColumnGap;
    for (std::int64_t c = 0; c < k; ++c) width += columnWidths[static_cast<std::size_t>(c)];
    gridRowWidths.push_back(width);
  }

  // 4. Content width.
  double content = kMinimumContent;
  for (const SentenceEntry& entry : sentences) content = std::max(content, entry.width);
  for (const double width : gridRowWidths) content = std::max(content, width);

  // 5. Page text.
  std::string pageText;
  double pageWidth = 0;
  const bool paged = model.pageCount() >= 2;
  if (paged) {
    // The page index counts from 0, so the first of three pages reads "1/3".
    pageText = std::to_string(model.page + 1) + "/" + std::to_string(model.pageCount());
    pageWidth = textWidth(measurer, pageText, FontRole::page);
    // The indicator shares the bar's last line, so that line must fit beside it with a gap of 8.
    // Grid rows come last when there are words, otherwise the last sentence does.
    double lastLine = 0;
    if (!gridRowWidths.empty()) {
      lastLine = gridRowWidths.back();
    } else if (!sentences.empty()) {
      lastLine = sentences.back().width;
    }
    content = std::max(content, lastLine + 8 + pageWidth);
  }

  // 6. Sentence cells.
  const double barWidth = content + 2 * kMarginX;
  double y = kMarginY;
  for (const SentenceEntry& entry : sentences) {
    // These two rows stretch to the content width, which is known only now; the other sentence
    // cells keep their measured width.
    const bool fullWidth = entry.kind == Kind::polishSlot || entry.kind == Kind::completionSlot;
    layout.cells.push_back(
        Cell{entry.label, entry.kind, entry.text,
             Rect{kMarginX, y, fullWidth ? content : entry.width, entry.height}});
    // Spans the whole bar, side margins included, unlike the cell, which starts at the margin.
    if (entry.kind == Kind::polishSlot) layout.polishRowRect = Rect{0, y, barWidth, entry.height};
    if (entry.kind == Kind::completionSlot) {
      layout.completionRowRect = Rect{0, y, barWidth, entry.height};
    }
    // After the loop y is the top of the word grid, which the word cells, the indicator and the
    // total height build on.
    y += entry.height;
  }

  // 7. Word cells.
  for (std::int64_t j = 0; j < wordCount; ++j) {
    const std::int64_t c = j % kColumns;
    const std::int64_t g = j / kColumns;
    // Adds the gaps and widths of the columns to the left, so cells line up even under a shorter
    // word.
    double x = kMarginX + static_cast<double>(c) * kColumnGap;
    for (std::int64_t i = 0; i < c; ++i) x += columnWidths[static_cast<std::size_t>(i)];
    layout.cells.push_back(Cell{wordLabels[static_cast<std::size_t>(j)], Kind::word,
                                words[static_cast<std::size_t>(j)].word,
                                Rect{x, y + static_cast<double>(g) * kRowHeight,
                                     columnWidths[static_cast<std::size_t>(c)], kRowHeight}});
  }

  // 8. Page indicator.
  if (paged) {
    // Right-aligned inside the margin: content 200 and page width 20 give x = 190, ending at 210
    // in a bar 220 wide.
    Rect rect{content + 2 * kMarginX - kMarginX - pageWidth, kMarginY, pageWidth, kRowHeight};
    if (gridRows > 0) {
      rect.y = y + static_cast<double>(gridRows - 1) * kRowHeight;
    } else if (!layout.cells.empty()) {
      // Without grid rows the last cell is the last sentence; taking its full height lets the
      // indicator cover a wrapped row.
      rect.y = layout.cells.back().rect.y;
      rect.height = layout.cells.back().rect.height;
    }
    layout.pageIndicator = PageIndicator{std::move(pageText), rect};
  }

  // 9. The first row, 10. the size.
  layout.row1Rect = layout.cells.empty()
                        ? Rect{0, 0, barWidth, kMarginY + kRowHeight}
                        : Rect{0, 0, barWidth, layout.cells.front().rect.height + kMarginY};
  // Two one-line sentences put y at 65; two grid rows and the bottom margin make the height 65 +
  // 60 + 5 = 130.
  layout.size = TextSize{barWidth, y + static_cast<double>(gridRows) * kRowHeight + kMarginY};
  return layout;
}

}  // namespace brevanto
