#pragma once

// The candidate bar: keeps the model on show and its layout, applies the
// row updates that arrive while the window is open, and draws the layout
// (the highlight, digit labels, the model rows' marks, texts and the page
// text) with a Painter. Display only: candidates are picked with keys.
// It paints no background; the glass behind it belongs to the panel.
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/panel/CandidateBarLayout.h"
#include "app/panel/Painter.h"
#include "core/wire/CandidateBarModel.h"

namespace brevanto {

class CandidateBarView {
 public:
  using RepaintRequest = std::function<void(const Rect&)>;

  // `measurer` must outlive the view.
  explicit CandidateBarView(const TextMeasurer& measurer, Palette palette = Palette());

  // The layout of a model at the current `maxSentenceWidth`.
  CandidateBarLayout makeLayout(const CandidateBarModel& model) const;
  // Stores the model and its layout.
  void setModel(CandidateBarModel model);

  // Replaces the model's first row and repaints that row only; the layout
  // and the size stay. Nothing without a model.
  void updateSlot1(const Slot1State& state);
  // False, changing nothing, without a model, an engaged polish row or its
  // rectangle; otherwise replaces the row and answers remeasureAfterLateText().
  bool updatePolish(const PolishRowState& state);
  bool updateCompletion(const CompletionRowState& state);
  // Lays the current model out again and repaints everything; whether the
  // size changed.
  bool remeasureAfterLateText();
  void setHighlight(std::int64_t index);
  void clearModel();

  // The glass pieces' shapes: each cell less a point at its top and its
  // bottom, and the page indicator widened for its pill.
  std::vector<Rect> glassShapes() const;

  // Draws the cells that meet `dirty`, the highlighted one highlighted, and
  // the page indicator last. Nothing without a model.
  void draw(Painter& painter, const Rect& dirty) const;
  void drawCell(Painter& painter, const CandidateBarLayout::Cell& cell, bool highlighted) const;

  const std::optional<CandidateBarModel>& model() const noexcept { return model_; }
  const CandidateBarLayout& layout() const noexcept { return layout_; }
  const CandidateBarMetrics& metrics() const noexcept { return metrics_; }

  // Set by the panel before each layout.
  double maxSentenceWidth = 640;
  // Called with each area that needs repainting.
  RepaintRequest onRepaint;

 private:
  void repaint(const Rect& area) const;
  Rect bounds() const { return Rect{0, 0, layout_.size.width, layout_.size.height}; }

  const TextMeasurer& measurer_;
  Palette palette_;
  CandidateBarMetrics metrics_;
  std::optional<CandidateBarModel> model_;
  CandidateBarLayout layout_;
};

}  // namespace brevanto
