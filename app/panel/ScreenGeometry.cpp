/*
 * Picks the screen for a panel by testing frames for overlap in list order, with the first screen
 * as the fallback.
 */
#include "app/panel/ScreenGeometry.h"

namespace brevanto {

bool rectsIntersect(const Rect& a, const Rect& b) {
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
  // Strict comparisons: spans 0 to 100 and 100 to 200 share only an edge, so they do not meet.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::optional<Screen> ScreenGeometry::mainScreen() const {
  const std::vector<Screen> all = screens();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<Screen> ScreenGeometry::screenFor(const Rect& rect) const {
  for (const Screen& screen : screens()) {
    if (rectsIntersect(screen.frame, rect)) return screen;
  }
  return mainScreen();
}

}  // namespace brevanto
