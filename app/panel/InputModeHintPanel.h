#pragma once

// The mode badge: a small floating glass tag just above a point of interest
// (usually the caret) that says something short: the language mode after a
// Shift tap ("中" or "英"), or a message. Texts of up to four characters are
// a compact centred badge; longer ones a wrapped message box of bounded
// width and at most six lines. It never takes the focus. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/panel/GlassStyle.h"
#include "app/panel/Painter.h"
#include "app/panel/ScreenGeometry.h"
#include "app/panel/TextMeasurer.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class InputModeHintView {
 public:
  struct Style {
    FontRole font;
    double paddingX;
    double paddingY;
    TextStyle attributes;
  };

  // `measurer` and `screens` must outlive the view.
  InputModeHintView(const TextMeasurer& measurer, const ScreenGeometry& screens)
      : measurer_(measurer), screens_(screens) {}

  // Four characters or fewer: the badge style; otherwise the message style.
  Style style() const;
  // The measured size of the text in its style, not rounded.
  TextSize textSize() const;
  // Draws the text into a view of the given size (flipped coordinates).
  void draw(Painter& painter, const TextSize& bounds) const;

  std::string text = "中";

 private:
  bool isBadge() const;

  const TextMeasurer& measurer_;
  const ScreenGeometry& screens_;
};

class InputModeHintPanel {
 public:
  // Everything given must outlive the badge.
  InputModeHintPanel(const TextMeasurer& measurer, const ScreenGeometry& screens,
                     const GlassSettings& settings, runtime::MainLoop& mainLoop);
  ~InputModeHintPanel();
  InputModeHintPanel(const InputModeHintPanel&) = delete;
  InputModeHintPanel& operator=(const InputModeHintPanel&) = delete;

  // Shows the text near `anchor` until hide() or a later flash().
  void show(const std::string& text, const Rect& anchor);
  // Shows the text, then hides it after `duration` on the main loop's clock
  // unless the badge changes first.
  void flash(const std::string& text, const Rect& anchor, runtime::Clock::Duration duration);
  // Cancels a pending timed hide and takes the badge off the screen.
  void hide();

  // The origin of a badge of `size` next to `anchor`: above it, or below it
  // when there is no room, kept inside the visible frame when there is one.
  static Rect placement(const Rect& anchor, const TextSize& size, const std::optional<Rect>& visibleFrame);

  const GlassPanel& panel() const noexcept { return *panel_; }
  const GlassEffectView& glassView() const noexcept { return glassView_; }
  const InputModeHintView& hintView() const noexcept { return hintView_; }
  // Draws the badge (glass and text) into an image of the panel's size.
  void render(Painter& painter) const;

 private:
  void present(const std::string& text, const Rect& anchor);
  void cancelHide();

  const ScreenGeometry& screens_;
  const GlassSettings& settings_;
  runtime::MainLoop& loop_;
  // Shared with the timed hide, which holds it weakly: a badge that is gone
  // is never touched.
  std::shared_ptr<GlassPanel> panel_;
  InputModeHintView hintView_;
  GlassEffectView glassView_;
  // Bumped by every show, flash and hide: an older timed hide does nothing.
  std::shared_ptr<std::uint64_t> hideGeneration_;
};

}  // namespace brevanto
