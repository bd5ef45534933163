/*
 * Turns a tap into a list of candidate keys with the key as typed in front. make() prices each key
 * centre, sorts by price, picks the base key and restates the other costs relative to it. The
 * constructor refuses an empty list, which is what lets literal() take the front option unchecked.
 */
#include "core/touch/TouchSample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace brevanto {

TouchSample::TouchSample(std::vector<Option> options) : options_(std::move(options)) {
  if (options_.empty()) throw std::invalid_argument("TouchSample: no options");
  for (const Option& option : options_) {
    if (std::isnan(option.cost)) throw std::invalid_argument("TouchSample: NaN option cost");
  }
}

TouchSample TouchSample::exact(char key) { return TouchSample({{key, 0.0}}); }

std::optional<TouchSample> TouchSample::make(Point point, std::span<const KeyCentre> centres,
                                             std::optional<char> literal, double sigmaX,
                                             double sigmaY, std::int64_t keep, double maxCost) {
  if (centres.empty()) return std::nullopt;
  std::vector<Option> pairs;
  pairs.reserve(centres.size());
  for (const KeyCentre& centre : centres) {
    const double dx = (point.x - centre.x) / sigmaX;
    const double dy = (point.y - centre.y) / sigmaY;
    // With both sigmas at 20, a centre 20 away in x and 40 in y costs 0.5 * (1 + 4) = 2.5.
    pairs.push_back({centre.key, 0.5 * (dx * dx + dy * dy)});
  }
  // Cheapest first; a NaN cost (a zero sigma at the centre) sorts last.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Option& a, const Option& b) {
    // Handling NaN apart keeps this a strict weak ordering, which the sort requires.
    if (std::isnan(a.cost)) return false;
    if (std::isnan(b.cost)) return true;
    return a.cost < b.cost;
  });

  auto base = pairs.begin();
  if (literal) {
    const auto found = std::ranges::find(pairs, *literal, &Option::key);
    if (found != pairs.end()) base = found;
  }
  const char baseKey = base->key;
  const double baseCost = base->cost;

  std::vector<Option> options{{baseKey, 0.0}};
  for (const Option& pair : pairs) {
    if (pair.key == baseKey) continue;
    const double relative = pair.cost - baseCost;
    // A NaN relative cost fails the bound and is left out.
    if (static_cast<std::int64_t>(options.size()) < keep && relative <= maxCost) {
      options.push_back({pair.key, relative});
    }
  }
  return TouchSample(std::move(options));
}

}  // namespace brevanto
