/*
 * Turns a model and a caret rectangle into a sized, placed window with glass behind its cells.
 * show runs the whole path: sentence width from the screen, layout, window size, glass, position.
 * Late row texts go to the bar view first, and relayoutAfterLateText then repeats the later steps
 * with the caret and visible frame that show remembered. The bar counts y downwards and the window
 * upwards, so glass frames are flipped between the two.
 */
#include "app/panel/CandidatePanel.h"

#include <algorithm>
#include <chrono>

namespace brevanto {
namespace {

constexpr auto kLanguageFlash = std::chrono::seconds(2);
constexpr double kCaretGap = 4;

}  // namespace

CandidatePanel::CandidatePanel(const TextMeasurer& measurer, const ScreenGeometry& screens,
                               const GlassSettings& settings, runtime::MainLoop& mainLoop)
    : screens_(screens),
      settings_(settings),
      barView_(measurer),
      modeHintPanel_(measurer, screens, settings, mainLoop) {
  panel_.setContentSize(TextSize{320, 40});
  // The area is ignored and the whole panel marked for display. The callback and the glass pieces
  // point into this object, so it has to stay at the address where it was constructed.
  barView_.onRepaint = [this](const Rect&) { panel_.setNeedsDisplay(); };
  layoutGlass(TextSize{320, 40});
}

Rect CandidatePanel::placement(const Rect& caret, const TextSize& size,
                               const std::optional<Rect>& visibleFrame) {
  const double w = size.width;
  const double h = size.height;
  double x = caret.x;
  // The origin is the lower left corner, so below the caret means subtracting the height: caret y
  // 500 and height 100 give 396. With caret y 50, height 20 and a frame starting at 0, that would
  // be -54, so the window goes above, at 74.
  double y = caret.y - h - kCaretGap;
  if (!visibleFrame) return Rect{x, y, w, h};
  const Rect& v = *visibleFrame;
  if (y < v.y) y = caret.y + caret.height + kCaretGap;
  y = std::min(y, v.y + v.height - h);
  x = std::min(x, v.x + v.width - w);
  // These limits come last and therefore win: a window larger than the frame keeps its left and
  // bottom edges inside and runs over at the right and top.
  y = std::max(y, v.y);
  x = std::max(x, v.x);
  return Rect{x, y, w, h};
}

void CandidatePanel::show(const CandidateBarModel& model, const Rect& caret) {
  const std::optional<Screen> screen = screens_.screenFor(caret);
  if (screen) {
    // Set before setModel, whose layout reads it. A visible frame 500 wide gives 460.
    barView_.maxSentenceWidth = std::min(screen->visibleFrame.width - 40, 640.0);
    lastVisibleFrame_ = screen->visibleFrame;
  } else {
    barView_.maxSentenceWidth = 600;
    // Forgets the frame of an earlier screen, so that placement does not confine the window to it.
    lastVisibleFrame_.reset();
  }
  lastCaret_ = caret;
  barView_.setModel(model);
  const TextSize size = barView_.layout().size;
  panel_.setContentSize(size);
  layoutGlass(size);
  const Rect origin = placement(caret, size, lastVisibleFrame_);
  panel_.setOrigin(origin.x, origin.y);
  panel_.setNeedsDisplay();
  panel_.orderFront();
}

void CandidatePanel::updateSlot1(const Slot1State& state) { barView_.updateSlot1(state); }

void CandidatePanel::updatePolish(const PolishRowState& state) {
  relayoutAfterLateText(barView_.updatePolish(state));
}

void CandidatePanel::updateCompletion(const CompletionRowState& state) {
  relayoutAfterLateText(barView_.updateCompletion(state));
}

void CandidatePanel::flashLanguageMode(InputLanguageMode mode, const Rect& caret) {
  modeHintPanel_.flash(mode == InputLanguageMode::english ? "英" : "中", caret, kLanguageFlash);
}

void CandidatePanel::moveHighlight(std::int64_t index) { barView_.setHighlight(index); }

void CandidatePanel::hide() {
  panel_.orderOut();
  // Without a model, row updates that arrive after hiding change nothing.
  barView_.clearModel();
}

void CandidatePanel::layoutGlass(const TextSize& size) {
  std::vector<Rect> shapes;
  if (settings_.piecesEnabled()) {
    for (const Rect& shape : barView_.glassShapes()) {
      // From the bar's top-left origin to the panel's bottom-left one.
      shapes.push_back(Rect{shape.x, size.height - (shape.y + shape.height), shape.width, shape.height});
    }
  }
  // One piece covers the whole window when pieces are switched off or the bar has no cells yet, as
  // in the constructor.
  if (shapes.empty()) shapes.push_back(Rect{0, 0, size.width, size.height});
  while (glassPieces_.size() < shapes.size()) {
    GlassEffectView piece;
    piece.clipsToBounds = true;
    piece.window = &panel_;
    glassPieces_.push_back(piece);
  }
  for (std::size_t i = 0; i < glassPieces_.size(); ++i) {
    GlassEffectView& piece = glassPieces_[i];
    // After five shapes, a layout with three hides the last two pieces and keeps them for reuse.
    if (i >= shapes.size()) {
      piece.hidden = true;
      continue;
    }
    piece.hidden = false;
    piece.frame = shapes[i];
    piece.cornerRadius = std::min(20.0, shapes[i].height / 2);
    applySystemGlassStyle(piece, settings_);
  }
}

void CandidatePanel::relayoutAfterLateText(bool resized) {
  if (!panel_.isVisible()) return;
  const TextSize size = barView_.layout().size;
  // The size may be unchanged while rows moved inside it, so the glass is laid out again either
  // way.
  if (!resized) {
    layoutGlass(size);
    return;
  }
  panel_.setContentSize(size);
  layoutGlass(size);
  // Growth changes the lower edge: with the caret at y 500, a height going from 100 to 130 moves
  // the origin from 396 to 366 and the top edge stays at 496.
  const Rect origin = placement(lastCaret_, size, lastVisibleFrame_);
  panel_.setOrigin(origin.x, origin.y);
}

void CandidatePanel::render(Painter& painter) const {
  const TextSize size = panel_.contentSize();
  for (const GlassEffectView& piece : glassPieces_) {
    if (piece.hidden) continue;
    // The same formula undoes layoutGlass's flip: in a window 90 high, a frame at y 61 with height
    // 28 returns to y 1.
    const Rect flipped{piece.frame.x, size.height - (piece.frame.y + piece.frame.height),
                       piece.frame.width, piece.frame.height};
    painter.fillRoundedRect(flipped, piece.cornerRadius, glassFill(piece.style));
  }
  barView_.draw(painter, Rect{0, 0, size.width, size.height});
}

}  // namespace brevanto
