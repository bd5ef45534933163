#pragma once

// The candidate window of the terminal front end: keeps the model the
// session shows, with its row updates applied, for the screen to draw.
// Main loop only.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/wire/CandidateRendering.h"

namespace brevanto::terminal {

class TerminalCandidateRenderer final : public CandidateRendering {
 public:
  void show(const CandidateBarModel& model, const Rect& caret) override;
  void updateSlot1(const Slot1State& state) override;
  void updatePolish(const PolishRowState& state) override;
  void updateCompletion(const CompletionRowState& state) override;
  void flashLanguageMode(InputLanguageMode mode, const Rect& caret) override;
  void moveHighlight(std::int64_t entry) override;
  void hide() override { visible_ = false; }
  bool isVisible() override { return visible_; }

  // The model on screen; absent while hidden.
  const CandidateBarModel* shown() const { return visible_ && model_ ? &*model_ : nullptr; }
  // The mode flashed since the last call, if any.
  std::optional<InputLanguageMode> takeFlash();
  // Called after a row update: the model's answers arrive between keys, so
  // the screen must be drawn again without one.
  void setOnRowUpdate(std::function<void()> onRowUpdate) { onRowUpdate_ = std::move(onRowUpdate); }

 private:
  std::optional<CandidateBarModel> model_;
  bool visible_ = false;
  std::optional<InputLanguageMode> flash_;
  std::function<void()> onRowUpdate_;

  void rowUpdated() {
    if (onRowUpdate_) onRowUpdate_();
  }
};

}  // namespace brevanto::terminal
