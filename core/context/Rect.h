#pragma once

// A rectangle in screen points (origin and size as the host reports them),
// used for caret rectangles and the frames of focused fields.

namespace brevanto {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The all-zero rectangle means "position unknown".
  static constexpr Rect zero() { return {}; }
  constexpr bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace brevanto
