#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/context/Rect.h"

namespace brevanto {

// A field's frame in whole screen points, so that reads of the same field
// that differ by sub-point noise identify it alike.
struct RoundedFrame {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  constexpr RoundedFrame() = default;
  constexpr RoundedFrame(std::int64_t x_, std::int64_t y_, std::int64_t width_,
                         std::int64_t height_)
      : x(x_), y(y_), width(width_), height(height_) {}

  // Each component rounded to the nearest integer, halves away from zero
  // (10.5 → 11, −10.5 → −11), a negative size kept as it is. Absent when a
  // component is not finite or its rounded value lies outside 64 bits.
  static std::optional<RoundedFrame> fromRect(const Rect& rect);

  std::size_t hashValue() const;

  friend constexpr bool operator==(const RoundedFrame&, const RoundedFrame&) = default;
};

}  // namespace brevanto

template <>
struct std::hash<brevanto::RoundedFrame> {
  std::size_t operator()(const brevanto::RoundedFrame& frame) const { return frame.hashValue(); }
};
