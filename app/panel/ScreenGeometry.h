#pragma once

// The screens a floating panel may be placed on, in screen coordinates with
// the origin at the bottom left of the main screen and y growing upwards.

#include <optional>
#include <vector>

#include "core/context/Rect.h"

namespace brevanto {

struct Screen {
  Rect frame;
  Rect visibleFrame;  // the frame less the desktop's bars and docks
  friend bool operator==(const Screen&, const Screen&) = default;
};

class ScreenGeometry {
 public:
  virtual ~ScreenGeometry() = default;
  // In the system's order; the first is the main screen.
  virtual std::vector<Screen> screens() const = 0;

  std::optional<Screen> mainScreen() const;
  // The first screen whose frame meets `rect`, else the main screen.
  std::optional<Screen> screenFor(const Rect& rect) const;

 protected:
  ScreenGeometry() = default;
  ScreenGeometry(const ScreenGeometry&) = default;
  ScreenGeometry& operator=(const ScreenGeometry&) = default;
};

// A fixed list of screens.
class FixedScreens final : public ScreenGeometry {
 public:
  explicit FixedScreens(std::vector<Screen> screens = {}) : screens_(std::move(screens)) {}
  std::vector<Screen> screens() const override { return screens_; }
  void setScreens(std::vector<Screen> screens) { screens_ = std::move(screens); }

 private:
  std::vector<Screen> screens_;
};

// Whether two rectangles share some area; an empty rectangle meets nothing.
bool rectsIntersect(const Rect& a, const Rect& b);

}  // namespace brevanto
