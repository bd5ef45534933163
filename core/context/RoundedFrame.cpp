#include "core/context/RoundedFrame.h"

#include "core/context/HashCombine.h"

#include <cmath>

namespace brevanto {

namespace {

// Halves away from zero; absent outside the signed 64-bit range.
std::optional<std::int64_t> roundComponent(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);
  // 2^63 is exact as a double; every double below it converts safely.
  constexpr double limit = 9223372036854775808.0;
  if (rounded < -limit || rounded >= limit) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<RoundedFrame> RoundedFrame::fromRect(const Rect& rect) {
  const auto x = roundComponent(rect.x);
  const auto y = roundComponent(rect.y);
  const auto width = roundComponent(rect.width);
  const auto height = roundComponent(rect.height);
  if (!x || !y || !width || !height) return std::nullopt;
  return RoundedFrame(*x, *y, *width, *height);
}

std::size_t RoundedFrame::hashValue() const {
  std::size_t seed = 0;
  for (const std::int64_t v : {x, y, width, height}) hashCombine(seed, std::hash<std::int64_t>{}(v));
  return seed;
}

}  // namespace brevanto
