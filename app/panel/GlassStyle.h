#pragma once

// What the candidate window and the mode badge share: the glass panel (the
// floating window behind both, which never takes the focus), the glass
// views inside it, and the glass settings. The settings are read from the
// user defaults each time they are needed.

#include <optional>

#include "app/panel/Painter.h"
#include "app/panel/TextMeasurer.h"
#include "core/context/Rect.h"
#include "platform/DefaultsStore.h"

namespace brevanto {

// A borderless floating window that never becomes the key window. On Linux
// it is drawn off screen (the live engine shows its candidates through the
// input-method panel of the desktop), so it keeps what a window system
// would need: size, origin and whether it is ordered in.
class GlassPanel {
 public:
  void setContentSize(const TextSize& size) { contentSize_ = size; }
  void setOrigin(double x, double y) { origin_ = Rect{x, y, 0, 0}; }
  void orderFront() { visible_ = true; }
  void orderOut() { visible_ = false; }
  void setNeedsDisplay() { ++displayRequests_; }

  const TextSize& contentSize() const noexcept { return contentSize_; }
  // The window's frame in screen coordinates (bottom-left origin).
  Rect frame() const { return Rect{origin_.x, origin_.y, contentSize_.width, contentSize_.height}; }
  bool isVisible() const noexcept { return visible_; }
  int displayRequests() const noexcept { return displayRequests_; }

  // The glass of this panel is drawn with the appearance of an active window.
  bool claimsActiveAppearance = false;

 private:
  TextSize contentSize_;
  Rect origin_;
  bool visible_ = false;
  int displayRequests_ = 0;
};

// One glass-effect view: a rounded piece of glass in its panel.
struct GlassEffectView {
  enum class Style { regular = 0, clear = 1 };
  Style style = Style::regular;
  std::optional<Color> tint;
  Rect frame;  // in the panel's content, bottom-left origin
  double cornerRadius = 0;
  bool hidden = false;
  bool clipsToBounds = true;
  GlassPanel* window = nullptr;  // the panel it lies in, if any
};

class GlassSettings {
 public:
  static constexpr const char* activeAppearanceKey = "BrevantoGlassActiveAppearance";
  static constexpr const char* activeAppearanceDidResetKey = "BrevantoGlassActiveAppearanceDidReset";
  static constexpr const char* piecesKey = "BrevantoGlassPieces";
  // Read only; written by the desktop's appearance settings, if at all.
  static constexpr const char* systemThemeKey = "AppleIconAppearanceTheme";

  // `defaults` must outlive the settings.
  explicit GlassSettings(platform::DefaultsStore& defaults) : defaults_(defaults) {}

  // True unless stored as false.
  bool activeAppearanceEnabled() const;
  // False unless stored as true: one glass piece per shape of the bar.
  bool piecesEnabled() const;
  // A text beginning with "Clear", or a number from 3 to 5.
  bool systemPrefersClearGlass() const;
  // Once per installation (at start): forgets a stored active-appearance
  // choice of an older version, then sets the marker so that later choices
  // stay. A defaults store that cannot be written keeps its values.
  void resetStaleChoice();

 private:
  platform::DefaultsStore& defaults_;
};

// Gives a glass view the system's glass: the clear or regular style, no
// tint, and its panel's active appearance from the settings.
void applySystemGlassStyle(GlassEffectView& view, const GlassSettings& settings);

// What a glass piece looks like when the panel is drawn into an image.
Color glassFill(GlassEffectView::Style style);

}  // namespace brevanto
