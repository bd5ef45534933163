/*
 * Keeps one model and the layout made from it, and paints the two together. setModel and the late
 * row updates write the model; draw then walks the layout's cells and takes the slot texts from
 * the model at paint time, so the cells and the model have to belong together. The view paints
 * nothing by itself: a change that needs painting is passed to onRepaint, and the owner calls draw
 * later.
 */
#include "app/panel/CandidateBarView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace brevanto {
namespace {

// The row height within which a line of text is centred; what it exceeds the candidate line height
// by is split above and below the text.
constexpr double kPaintedRowHeight = 30;

// Strict comparisons: rectangles that only share an edge do not meet, so a row ending at y 30 is
// skipped for an area starting at y 30.
bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
         b.y < a.y + a.height;
}

struct Mark {
  std::string_view text;
  bool secondary;
};

// The mark is kept apart from the text because it has its own colour and its width shifts the text
// to the right.
struct CellText {
  std::optional<Mark> mark;
  std::string text;
  bool secondary = false;
};

// Slot texts come from the model and not from the cell, which is why updateSlot1 can change the
// wording without a new layout.
CellText cellText(const CandidateBarLayout::Cell& cell, const CandidateBarModel& model) {
  using Kind = CandidateBarLayout::Cell::Kind;
  CellText out;
  switch (cell.kind) {
    case Kind::sentence:
    case Kind::word: out.text = cell.text; break;
    case Kind::smartSlot:
      out.text = CandidateBarText::smartSlot(model);
      switch (model.slot1.kind()) {
        case Slot1State::Kind::computing: out.mark = Mark{CandidateBarText::computingMark, false}; break;
        case Slot1State::Kind::landed: out.mark = Mark{CandidateBarText::correctedMark, false}; break;
        case Slot1State::Kind::settledAgreed: out.mark = Mark{CandidateBarText::agreedMark, true}; break;
        case Slot1State::Kind::unavailable: break;
      }
      break;
    case Kind::polishSlot:
      out.text = CandidateBarText::polishSlot(model.polish);
      // Any state but landed shows a placeholder, so the text is dimmed; the completion row
      // follows the same rule.
      out.secondary = !model.polish.is(PolishRowState::Kind::landed);
      if (model.polish.is(PolishRowState::Kind::computing)) {
        out.mark = Mark{CandidateBarText::computingMark, true};
      } else if (model.polish.is(PolishRowState::Kind::landed)) {
        out.mark = Mark{CandidateBarText::polishedMark, false};
      }
      break;
    case Kind::completionSlot:
      out.text = CandidateBarText::completionSlot(model.completion);
      out.secondary = !model.completion.is(CompletionRowState::Kind::landed);
      if (model.completion.is(CompletionRowState::Kind::computing)) {
        out.mark = Mark{CandidateBarText::computingMark, true};
      } else if (model.completion.is(CompletionRowState::Kind::landed)) {
        out.mark = Mark{CandidateBarText::completedMark, false};
      }
      break;
  }
  return out;
}

}  // namespace

CandidateBarView::CandidateBarView(const TextMeasurer& measurer, Palette palette)
    : measurer_(measurer), palette_(palette), metrics_(CandidateBarMetrics::measure(measurer)) {}

CandidateBarLayout CandidateBarView::makeLayout(const CandidateBarModel& model) const {
  return CandidateBarLayout::make(model, maxSentenceWidth, measurer_, metrics_);
}

void CandidateBarView::setModel(CandidateBarModel model) {
  // The layout is made before the move, while the argument still holds its contents. No repaint is
  // requested here; the caller does that.
  layout_ = makeLayout(model);
  model_ = std::move(model);
}

void CandidateBarView::repaint(const Rect& area) const {
  // Calling an empty std::function throws, so a view without a callback drops the request.
  if (onRepaint) onRepaint(area);
}

void CandidateBarView::updateSlot1(const Slot1State& state) {
  if (!model_) return;
  model_->slot1 = state;
  repaint(layout_.row1Rect);
}

bool CandidateBarView::updatePolish(const PolishRowState& state) {
  // All conditions are tested before the write, so a refused update leaves model and layout as
  // they were.
  if (!model_ || !model_->polishSlotEngaged() || !layout_.polishRowRect) return false;
  model_->polish = state;
  return remeasureAfterLateText();
}

bool CandidateBarView::updateCompletion(const CompletionRowState& state) {
  if (!model_ || !model_->completionSlotEngaged() || !layout_.completionRowRect) return false;
  model_->completion = state;
  return remeasureAfterLateText();
}

bool CandidateBarView::remeasureAfterLateText() {
  if (!model_) return false;
  // Copied before the layout is replaced, to compare against. A false answer speaks of the size
  // only: cells may still have moved inside it.
  const TextSize previous = layout_.size;
  layout_ = makeLayout(*model_);
  repaint(bounds());
  return layout_.size != previous;
}

void CandidateBarView::setHighlight(std::int64_t index) {
  if (!model_) return;
  // An index that matches no cell, such as -1, leaves every cell without a highlight.
  model_->highlighted = index;
  repaint(bounds());
}

void CandidateBarView::clearModel() {
  model_.reset();
  // With the layout emptied too, glassShapes returns no shapes until the next setModel.
  layout_ = CandidateBarLayout();
}

std::vector<Rect> CandidateBarView::glassShapes() const {
  std::vector<Rect> shapes;
  for (const CandidateBarLayout::Cell& cell : layout_.cells) {
    // Stacked cells end up two points apart: y 0 to 30 and 30 to 60 become 1 to 29 and 31 to 59.
    shapes.push_back(Rect{cell.rect.x, cell.rect.y + 1, cell.rect.width, cell.rect.height - 2});
  }
  if (layout_.pageIndicator) {
    const Rect& r = layout_.pageIndicator->rect;
    shapes.push_back(Rect{r.x - 6, r.y + 4, r.width + 12, r.height - 8});
  }
  return shapes;
}

void CandidateBarView::draw(Painter& painter, const Rect& dirty) const {
  if (!model_) return;
  painter.clear(dirty);
  for (std::size_t i = 0; i < layout_.cells.size(); ++i) {
    const CandidateBarLayout::Cell& cell = layout_.cells[i];
    if (!intersects(cell.rect, dirty)) continue;
    drawCell(painter, cell, static_cast<std::int64_t>(i) == model_->highlighted);
  }
  if (layout_.pageIndicator && intersects(layout_.pageIndicator->rect, dirty)) {
    const CandidateBarLayout::PageIndicator& page = *layout_.pageIndicator;
    const TextSize size = painter.lineSize(page.text, FontRole::page);
    // Aligned right by the rounded-up width: a text 23.4 wide starts 24 points before the right
    // edge.
    painter.drawLine(page.text, FontRole::page, palette_.secondaryLabel,
                     page.rect.x + page.rect.width - std::ceil(size.width),
                     page.rect.y + page.rect.height / 2 - size.height / 2);
  }
}

void CandidateBarView::drawCell(Painter& painter, const CandidateBarLayout::Cell& cell,
                                bool highlighted) const {
  const Rect& r = cell.rect;
  const double h = metrics_.candidateLineHeight;
  // The text's offset from the top of the cell: with a line height of 20 it is (30 - 20) / 2 = 5.
  const double d = (kPaintedRowHeight - h) / 2;

  if (highlighted) {
    const Rect fill{r.x + 1, r.y + 3, r.width - 2, r.height - 6};
    // Half the height caps the radius: a 30 point row has a fill 24 high and radius 12, while a
    // wrapped row 90 high reaches the limit of 20.
    painter.fillRoundedRect(fill, std::min(20.0, fill.height / 2), palette_.accent.withAlpha(0.28));
  }

  const double x = r.x + 8;
  const TextSize label = painter.lineSize(cell.label, FontRole::label);
  painter.drawLine(cell.label, FontRole::label, palette_.secondaryLabel, x,
                   r.y + d + (h - label.height) / 2);
  // Text starts after the inset, the rounded-up label and a gap: a label 7.3 wide gives 8 + 8 + 4
  // = 20 points from the cell's left edge.
  double position = x + std::ceil(label.width) + 4;

  if (!model_) return;
  const CellText content = cellText(cell, *model_);
  if (content.mark) {
    const TextSize mark = painter.lineSize(content.mark->text, FontRole::candidate);
    painter.drawLine(content.mark->text, FontRole::candidate,
                     content.mark->secondary ? palette_.secondaryLabel : palette_.label, position,
                     r.y + d + (h - mark.height) / 2);
    position += std::ceil(mark.width);
  }

  const double available = r.x + r.width - 8 - position;
  if (available <= 0) return;
  const bool isWord = cell.kind == CandidateBarLayout::Cell::Kind::word;
  TextStyle style;
  style.font = FontRole::candidate;
  style.color = content.secondary ? palette_.secondaryLabel : palette_.label;
  style.lineBreak = isWord ? LineBreak::truncatingTail : LineBreak::byWordWrapping;
  // A sentence cell gives its text all but the vertical padding: height 50 with a line height of
  // 20 leaves 40, two lines. A word has one line and is cut at its tail.
  const double textHeight = isWord ? h : r.height - (kPaintedRowHeight - h);
  painter.drawText(content.text, style, Rect{position, r.y + d, available, textHeight});
}

}  // namespace brevanto
