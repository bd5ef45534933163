#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/scheme/FlypyScheme.h"
#include "core/touch/KeyCentre.h"
#include "core/touch/LexiconLogProb.h"
#include "core/touch/SwipeDecoder.h"
#include "platform/ResourceBundle.h"

namespace brevanto::testing {

// A QWERTY letter block, one unit per key: the home row is offset by half a
// key and the bottom row by one and a half, as on a phone keyboard.
inline std::vector<KeyCentre> qwertyCentres() {
  std::vector<KeyCentre> centres;
  const std::pair<std::string_view, double> rows[] = {
      {"qwertyuiop", 0.0}, {"asdfghjkl", 0.5}, {"zxcvbnm", 1.5}};
  double y = 0.0;
  for (const auto& [letters, offset] : rows) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      centres.push_back({letters[i], offset + static_cast<double>(i), y});
    }
    y += 1.0;
  }
  return centres;
}

inline KeyCentre centreOf(char key) {
  for (const KeyCentre& centre : qwertyCentres()) {
    if (centre.key == key) return centre;
  }
  return {};
}

// A finger path through the centres of `keys` as a touch screen reports it:
// one sample every `interval`, moving at `speed` units a time unit and
// lingering `dwell` on each key.
inline std::vector<SwipeDecoder::Point> swipePath(std::string_view keys, double speed = 6.0,
                                                  double dwell = 0.06, double interval = 0.01) {
  std::vector<SwipeDecoder::Point> points;
  double t = 0.0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const KeyCentre here = centreOf(keys[k]);
    for (double rest = 0.0; rest < dwell; rest += interval) {
      points.push_back({here.x, here.y, t});
      t += interval;
    }
    points.push_back({here.x, here.y, t});
    if (k + 1 == keys.size()) break;
    const KeyCentre there = centreOf(keys[k + 1]);
    const double length = std::hypot(there.x - here.x, there.y - here.y);
    const int steps = std::max(1, static_cast<int>(std::ceil(length / (speed * interval))));
    for (int s = 1; s < steps; ++s) {
      const double u = static_cast<double>(s) / steps;
      t += interval;
      points.push_back({here.x + u * (there.x - here.x), here.y + u * (there.y - here.y), t});
    }
    t += interval;
  }
  return points;
}

// A log-probability function over a fixed table.
inline LogProbFunction tableLogProb(std::map<std::string, double, std::less<>> table) {
  return [table = std::move(table)](std::string_view key) -> std::optional<double> {
    const auto found = table.find(key);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
}

// A store over a small written lexicon.
inline std::shared_ptr<const LexiconStore> fixtureStore(const std::vector<LexiconWriterKey>& keys) {
  return std::make_shared<const LexiconStore>(writeLexicon(keys), FlypyScheme::flypy());
}

// The shipped lexicon, or null when the resource folder has none.
inline std::shared_ptr<const LexiconStore> shippedStore() {
  if (!platform::ResourceBundle::core().url("lexicon", "bin")) return nullptr;
  static const std::shared_ptr<const LexiconStore> store =
      LexiconStore::loadBundledCompact(FlypyScheme::flypy());
  return store;
}

}  // namespace brevanto::testing
