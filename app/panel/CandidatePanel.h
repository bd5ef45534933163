#pragma once

// The candidate window as a drawn panel: a borderless glass panel that
// floats next to the caret without taking the focus. It chooses the screen,
// sizes itself to the candidate bar's layout, places itself below the caret
// (or above it when there is no room), keeps its glass pieces in step with
// the bar's shapes and owns the mode badge. Screen coordinates have their
// origin at the bottom left. Main thread only.
//
// On Linux the live engine shows its candidates through the desktop's
// input-method panel instead (IBusCandidateRenderer); this panel is drawn
// into images, for tests and for a desktop that lets an input method place
// windows of its own.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/CandidateBarView.h"
#include "app/panel/GlassStyle.h"
#include "app/panel/InputModeHintPanel.h"
#include "app/panel/ScreenGeometry.h"
#include "core/wire/CandidateRendering.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class CandidatePanel final : public CandidateRendering {
 public:
  // Everything given must outlive the panel.
  CandidatePanel(const TextMeasurer& measurer, const ScreenGeometry& screens,
                 const GlassSettings& settings, runtime::MainLoop& mainLoop);

  void show(const CandidateBarModel& model, const Rect& caret) override;
  void updateSlot1(const Slot1State& state) override;
  void updatePolish(const PolishRowState& state) override;
  void updateCompletion(const CompletionRowState& state) override;
  // Flashes "英" or "中" on the badge for 2 seconds.
  void flashLanguageMode(InputLanguageMode mode, const Rect& caret) override;
  void moveHighlight(std::int64_t index) override;
  void hide() override;
  bool isVisible() override { return panel_.isVisible(); }

  // The origin of a window of `size` next to `caret`.
  static Rect placement(const Rect& caret, const TextSize& size, const std::optional<Rect>& visibleFrame);

  const GlassPanel& panel() const noexcept { return panel_; }
  const CandidateBarView& barView() const noexcept { return barView_; }
  const std::vector<GlassEffectView>& glassPieces() const noexcept { return glassPieces_; }
  InputModeHintPanel& modeHintPanel() noexcept { return modeHintPanel_; }
  const Rect& lastCaret() const noexcept { return lastCaret_; }
  const std::optional<Rect>& lastVisibleFrame() const noexcept { return lastVisibleFrame_; }

  // Draws the window (its glass, then the bar) into an image of its size.
  void render(Painter& painter) const;

 private:
  void layoutGlass(const TextSize& size);
  void relayoutAfterLateText(bool resized);

  const ScreenGeometry& screens_;
  const GlassSettings& settings_;
  GlassPanel panel_;
  CandidateBarView barView_;
  std::vector<GlassEffectView> glassPieces_;  // only grows; surplus pieces are hidden
  InputModeHintPanel modeHintPanel_;
  Rect lastCaret_;
  std::optional<Rect> lastVisibleFrame_;
};

}  // namespace brevanto
