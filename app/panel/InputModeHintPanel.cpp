/*
 * Shows a short badge or a longer message in a small glass window beside an anchor rectangle. show
 * and flash both go through present, which measures the text, sizes and places the window and
 * orders it in. A timed hide cannot be withdrawn from the loop here; instead it carries a
 * generation number and acts only if the shared counter still has that value.
 */
#include "app/panel/InputModeHintPanel.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"

namespace brevanto {
namespace {

// Counted in graphemes, not bytes: "中" is one. Four still make a badge, five a wrapped message.
constexpr std::size_t kBadgeCharacters = 4;
constexpr double kMessageWidth = 420;
constexpr double kMessageLines = 6;
constexpr double kMessageLineSpacing = 2;

}  // namespace

bool InputModeHintView::isBadge() const { return platform::graphemeCount(text) <= kBadgeCharacters; }

InputModeHintView::Style InputModeHintView::style() const {
  if (isBadge()) {
    return Style{FontRole::badge, 10, 5,
                 TextStyle{FontRole::badge, Palette().label, LineBreak::truncatingTail,
                           TextAlignment::centred, 0}};
  }
  return Style{FontRole::body, 16, 10,
               TextStyle{FontRole::body, Palette().label, LineBreak::byWordWrapping,
                         TextAlignment::natural, kMessageLineSpacing}};
}

TextSize InputModeHintView::textSize() const {
  const Style s = style();
  if (isBadge()) return measurer_.lineSize(text, s.font);
  const std::optional<Screen> main = screens_.mainScreen();
  // Leaves 80 points of the main screen free: a visible frame 460 wide limits the message to 380.
  const double maxWidth =
      main ? std::min(main->visibleFrame.width - 80, kMessageWidth) : kMessageWidth;
  const TextSize bounding = measurer_.wrappedSize(text, s.font, maxWidth, kMessageLineSpacing);
  const FontMetrics m = measurer_.metrics(s.font);
  // The descender is subtracted as a negative number: ascender 12, descender -3 and no leading
  // give 17 with the spacing, so six lines allow 102 points.
  const double lineHeight = m.ascender - m.descender + m.leading + 2;
  return TextSize{std::ceil(bounding.width),
                  std::min(std::ceil(kMessageLines * lineHeight), std::ceil(bounding.height))};
}

void InputModeHintView::draw(Painter& painter, const TextSize& bounds) const {
  const Style s = style();
  const TextSize size = textSize();
  if (isBadge()) {
    painter.drawLine(text, s.font, s.attributes.color, bounds.width / 2 - size.width / 2,
                     bounds.height / 2 - size.height / 2);
    return;
  }
  // Starting at the padding fits the window because present added the same padding on both sides.
  painter.drawText(text, s.attributes, Rect{s.paddingX, s.paddingY, size.width, size.height});
}

InputModeHintPanel::InputModeHintPanel(const TextMeasurer& measurer, const ScreenGeometry& screens,
                                       const GlassSettings& settings, runtime::MainLoop& mainLoop)
    : screens_(screens),
      settings_(settings),
      loop_(mainLoop),
      panel_(std::make_shared<GlassPanel>()),
      hintView_(measurer, screens),
      hideGeneration_(std::make_shared<std::uint64_t>(0)) {
  panel_->setContentSize(TextSize{44, 28});
  glassView_.frame = Rect{0, 0, 44, 28};
  glassView_.cornerRadius = std::min(20.0, 28.0 / 2);
  glassView_.window = panel_.get();
  applySystemGlassStyle(glassView_, settings_);
}

InputModeHintPanel::~InputModeHintPanel() { cancelHide(); }

// Makes the number held by any hide already posted out of date; the task still runs but does
// nothing.
void InputModeHintPanel::cancelHide() { ++*hideGeneration_; }

Rect InputModeHintPanel::placement(const Rect& anchor, const TextSize& size,
                                   const std::optional<Rect>& visibleFrame) {
  double x = anchor.x;
  double y = anchor.y + anchor.height + 6;
  if (!visibleFrame) return Rect{x, y, size.width, size.height};
  const Rect& v = *visibleFrame;
  // Above the anchor first, else below: anchor y 700, height 20 and a badge 28 high reach from 726
  // to 754, so under a frame top of 750 the badge goes to 666.
  if (y + size.height > v.y + v.height) y = anchor.y - size.height - 6;
  // The outer max wins, so a window wider than the frame stays at its left edge.
  x = std::max(v.x, std::min(x, v.x + v.width - size.width));
  y = std::max(v.y, std::min(y, v.y + v.height - size.height));
  return Rect{x, y, size.width, size.height};
}

void InputModeHintPanel::present(const std::string& text, const Rect& anchor) {
  hintView_.text = text;
  panel_->setNeedsDisplay();
  const InputModeHintView::Style style = hintView_.style();
  const TextSize measured = hintView_.textSize();
  // A badge text measuring 18 by 20 gives a window of 38 by 30 with paddings of 10 and 5.
  const TextSize size{2 * style.paddingX + std::ceil(measured.width),
                      2 * style.paddingY + std::ceil(measured.height)};
  panel_->setContentSize(size);
  glassView_.frame = Rect{0, 0, size.width, size.height};
  glassView_.cornerRadius = std::min(20.0, size.height / 2);
  std::optional<Rect> visibleFrame;
  if (const std::optional<Screen> screen = screens_.screenFor(anchor)) {
    visibleFrame = screen->visibleFrame;
  }
  const Rect origin = placement(anchor, size, visibleFrame);
  panel_->setOrigin(origin.x, origin.y);
  applySystemGlassStyle(glassView_, settings_);
  panel_->orderFront();
  panel_->setNeedsDisplay();
}

void InputModeHintPanel::show(const std::string& text, const Rect& anchor) {
  // Stops the hide of an earlier flash from closing this text, which stays until hide or a later
  // flash ends it.
  cancelHide();
  present(text, anchor);
}

void InputModeHintPanel::flash(const std::string& text, const Rect& anchor,
                               runtime::Clock::Duration duration) {
  present(text, anchor);
  cancelHide();
  // Read after the increment, so this flash owns the newest number. If the first flash holds 4 and
  // a second takes 5, the first one's hide finds 5 and leaves the window up for the second's full
  // duration.
  const std::uint64_t generation = *hideGeneration_;
  loop_.postAfter(duration, [panel = std::weak_ptr<GlassPanel>(panel_),
                             current = std::weak_ptr<std::uint64_t>(hideGeneration_), generation] {
    const auto alive = panel.lock();
    const auto now = current.lock();
    if (alive && now && *now == generation) alive->orderOut();
  });
}

void InputModeHintPanel::hide() {
  cancelHide();
  panel_->orderOut();
}

void InputModeHintPanel::render(Painter& painter) const {
  const TextSize size = panel_->contentSize();
  // The fill is translucent, so an earlier picture would show through without clearing.
  painter.clear(Rect{0, 0, size.width, size.height});
  painter.fillRoundedRect(Rect{0, 0, size.width, size.height}, glassView_.cornerRadius,
                          glassFill(glassView_.style));
  hintView_.draw(painter, size);
}

}  // namespace brevanto
