#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/touch/KeyCentre.h"

namespace brevanto {

// One tap on a touch keyboard: the key it stands for when nothing is
// corrected, then the keys it could also have been, each with its cost
// relative to the first.
class TouchSample {
 public:
  struct Option {
    char key = 0;
    double cost = 0.0;  // negative for a key nearer the tap than the first

    friend bool operator==(const Option&, const Option&) = default;
  };

  struct Point {
    double x = 0.0;
    double y = 0.0;
  };

  // Throws std::invalid_argument for an empty list or a NaN cost.
  explicit TouchSample(std::vector<Option> options);

  // One option: `key` at cost 0.
  static TouchSample exact(char key);

  // A tap at `point` against `centres`: each key costs half its squared
  // distance in units of sigmaX and sigmaY; the first option is `literal`
  // when some centre has it, else the nearest key; then at most keep - 1
  // other keys, cheapest first, whose cost over the first is at most
  // `maxCost`. Nothing when `centres` is empty.
  static std::optional<TouchSample> make(Point point, std::span<const KeyCentre> centres,
                                         std::optional<char> literal, double sigmaX, double sigmaY,
                                         std::int64_t keep, double maxCost);

  const std::vector<Option>& options() const noexcept { return options_; }
  char literal() const noexcept { return options_.front().key; }

  friend bool operator==(const TouchSample&, const TouchSample&) = default;

 private:
  std::vector<Option> options_;
};

}  // namespace brevanto
