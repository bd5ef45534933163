/*
 * Decodes a finger path in stages. The raw points are resampled to even spacing, grouped into runs
 * that share a nearest key, and each run is given a likelihood of having been meant. A beam search
 * then walks the runs, emitting, doubling or skipping each key while a table of valid two-key
 * codes prunes the strings. Survivors of even length are ranked with a word segmentation score.
 * The table is built once in the constructor from the log-probability function, whereas the
 * settings are read afresh on each decode.
 */
#include "core/touch/SwipeDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/lexicon/LexiconStore.h"

namespace brevanto {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Distances are in the centres' unit, times in the unit of `t`.
constexpr double kRestInterval = 0.03;  // a resting finger adds a point after this long
constexpr double kPivotRadius = 0.35;   // a pivot this far from the centre is doubted
constexpr double kPivotDoubt = 0.6;
// Shorter vectors are treated as having no direction, which also keeps the cosine's divisor above
// zero.
constexpr double kMinVectorLength = 0.000001;
constexpr std::size_t kTurnReach = 4;  // points either side of the pivot for the turn
// 0.35 of π is 63 degrees; sharper turns score no higher.
constexpr double kFullTurn = 0.35;     // a turn of this fraction of π counts fully
constexpr double kDwellStart = 0.1;
// With the start above, a dwell of 0.1 scores 0, 0.175 scores 0.5 and 0.25 or more scores 1.
constexpr double kDwellRange = 0.15;
constexpr double kSpeedEpsilon = 0.000000001;
constexpr double kMinIntention = 0.03;
// Staying clear of 0 and 1 keeps both logarithms in decode() finite, so no inner visit is ever
// impossible to emit or to skip.
constexpr double kMaxIntention = 0.97;
constexpr double kLongDwell = 0.18;  // a visit dwelt on longer than this doubles cheaply
constexpr double kLongDwellRepeat = 0.3;
constexpr std::size_t kMaxWordSyllables = 4;

double distance(const SwipeDecoder::Point& a, const SwipeDecoder::Point& b) noexcept {
  return std::hypot(b.x - a.x, b.y - a.y);
}

// Ascending, NaN after every number, so a sort over it is always well defined.
bool lessNanLast(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// v clamped to [low, high]; NaN becomes `low`.
double clampOrLow(double v, double low, double high) noexcept {
  if (v >= high) return high;
  return v > low ? v : low;
}

bool isFinite(const SwipeDecoder::Point& p) noexcept {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.t);
}

int letterIndex(char c) noexcept { return c >= 'a' && c <= 'z' ? c - 'a' : -1; }

}  // namespace

SwipeDecoder::SwipeDecoder(std::vector<KeyCentre> centres, Config config, double floorLogProb,
                           LogProbFunction logProb)
    : config_(config),
      centres_(std::move(centres)),
      logProb_(std::move(logProb)),
      floor_(floorLogProb) {
  if (centres_.empty()) throw std::invalid_argument("SwipeDecoder: no key centres");
  if (!logProb_) throw std::invalid_argument("SwipeDecoder: no log-probability function");
  // Runs backwards so the lowest index is written last and wins: for a key at entries 2 and 7, 7
  // is stored first and then replaced by 2.
  for (std::size_t i = centres_.size(); i-- > 0;) {
    firstEntry_[static_cast<unsigned char>(centres_[i].key)] = i;
  }
  buildValid();
}

SwipeDecoder::SwipeDecoder(std::vector<KeyCentre> centres,
                           std::shared_ptr<const LexiconStore> lexicon)
    : SwipeDecoder(std::move(centres), std::move(lexicon), Config()) {}

// A null store gets a placeholder floor because lexiconFloorLogProb() would dereference it;
// lexiconLogProb() then throws. `lexicon` is not moved, since both arguments read it and their
// evaluation order is unspecified.
SwipeDecoder::SwipeDecoder(std::vector<KeyCentre> centres,
                           std::shared_ptr<const LexiconStore> lexicon, Config config)
    : SwipeDecoder(std::move(centres), config, lexicon ? lexiconFloorLogProb(*lexicon) : 0.0,
                   lexiconLogProb(lexicon)) {}

void SwipeDecoder::buildValid() {
  std::string code(2, ' ');
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      code[0] = a;
      code[1] = b;
      // The first key selects a block of 26: "bc" sets bit 1 * 26 + 2 = 28. isValidCode() must use
      // the same formula.
      if (logProb_(code))
        valid_.set(static_cast<std::size_t>(letterIndex(a) * 26 + letterIndex(b)));
    }
  }
}

bool SwipeDecoder::isValidCode(char first, char second) const noexcept {
  const int a = letterIndex(first);
  const int b = letterIndex(second);
  return a >= 0 && b >= 0 && valid_.test(static_cast<std::size_t>(a * 26 + b));
}

// Checks just the last pair, which is enough when strings grow key by key and are tested at each
// step. An odd length passes because its last syllable is still half typed.
bool SwipeDecoder::passesSyllableRule(std::string_view keys) const noexcept {
  if (keys.empty() || keys.size() % 2 != 0) return true;
  return isValidCode(keys[keys.size() - 2], keys[keys.size() - 1]);
}

std::vector<SwipeDecoder::Point> SwipeDecoder::resample(std::span<const Point> points) const {
  bool overflow = false;
  return resampleBounded(points, overflow);
}

std::vector<SwipeDecoder::Point> SwipeDecoder::resampleBounded(std::span<const Point> points,
                                                               bool& overflow) const {
  overflow = false;
  std::vector<Point> out;
  if (points.empty()) return out;
  const double step = config_.step;
  auto append = [&](const Point& p) {
    // At the bound the path is cut short and flagged. resample() returns the cut path, while
    // decode() gives up on it.
    if (out.size() >= maxResampledPoints) {
      overflow = true;
      return false;
    }
    out.push_back(p);
    return true;
  };
  append(points.front());
  double carry = 0.0;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const Point& p = points[k - 1];
    const Point& q = points[k];
    const double d = distance(p, q);
    if (d == 0.0) {
      // A finger at rest covers no distance, so spacing alone would add no points for it. These
      // extra points keep the time spent there visible to the dwell and speed measures.
      if (q.t - out.back().t > kRestInterval && !append(q)) return out;
      continue;
    }
    if (!(d > 0.0)) continue;  // NaN: no usable segment
    // `carry` is the distance already covered since the last spaced point, so spacing continues
    // across corners. With step 0.15 and a segment of 0.4, points fall at 0.15 and 0.30, carry
    // becomes 0.10, and the next segment's first point comes 0.05 in.
    double s = step - carry;
    while (s <= d) {
      const double u = s / d;
      if (!append({p.x + u * (q.x - p.x), p.y + u * (q.y - p.y), p.t + u * (q.t - p.t)})) {
        return out;
      }
      s += step;
    }
    carry = d + step - s;
  }
  const Point& last = points.back();
  if (out.back().x != last.x || out.back().y != last.y) append(last);
  return out;
}

std::vector<SwipeDecoder::Visit> SwipeDecoder::visits(std::span<const Point> points) const {
  std::vector<Visit> out;
  for (std::size_t index = 0; index < points.size(); ++index) {
    const Point& p = points[index];
    std::size_t best = 0;
    double bestDistance = kInfinity;
    for (std::size_t c = 0; c < centres_.size(); ++c) {
      const double dx = p.x - centres_[c].x;
      const double dy = p.y - centres_[c].y;
      const double d = dx * dx + dy * dy;
      // Squared distances order the same as real ones. A tie goes to the earlier entry.
      if (c == 0 || d < bestDistance) {
        best = c;
        bestDistance = d;
      }
    }
    const char key = centres_[best].key;
    // Compares keys, not entries, so moving between two entries of the same key continues one
    // visit.
    if (!out.empty() && out.back().key == key) {
      out.back().last = index;
    } else {
      out.push_back({key, index, index});
    }
  }
  return out;
}

std::vector<double> SwipeDecoder::intention(std::span<const Point> points,
                                            std::span<const Visit> visits) const {
  const std::size_t n = points.size();
  // Checked up front because the code below indexes the points by these bounds.
  for (const Visit& v : visits) {
    if (v.first > v.last || v.last >= n) {
      throw std::invalid_argument("SwipeDecoder::intention: visit outside the points");
    }
  }
  std::vector<double> out(visits.size(), 1.0);
  if (visits.size() <= 2) return out;

  // Speed at each point is taken across its two neighbours, or one at the path's ends. A time
  // difference of zero or less counts as speed 0.
  std::vector<double> speed(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t a = k == 0 ? 0 : k - 1;
    const std::size_t b = std::min(k + 1, n - 1);
    const double dt = points[b].t - points[a].t;
    speed[k] = dt > 0.0 ? distance(points[a], points[b]) / dt : 0.0;
  }
  std::vector<double> sorted = speed;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(sorted.begin(), middle, sorted.end(), lessNanLast);
  const double median = *middle;

  for (std::size_t m = 1; m + 1 < visits.size(); ++m) {
    const Visit& v = visits[m];
    const KeyCentre& centre = centres_[firstEntry_[static_cast<unsigned char>(v.key)]];
    const Point centrePoint{centre.x, centre.y, 0.0};

    // The pivot is the visit's point nearest the key's centre; the turn is measured there.
    std::size_t pivot = v.first;
    double pivotDistance = distance(points[pivot], centrePoint);
    for (std::size_t k = v.first + 1; k <= v.last; ++k) {
      const double d = distance(points[k], centrePoint);
      if (d < pivotDistance) {
        pivot = k;
        pivotDistance = d;
      }
    }

    // The window is clamped to the whole path, not to the visit, so even a one-point visit can
    // show a turn.
    const Point& before = points[pivot >= kTurnReach ? pivot - kTurnReach : 0];
    const Point& after = points[std::min(pivot + kTurnReach, n - 1)];
    const Point& at = points[pivot];
    const double w1x = at.x - before.x, w1y = at.y - before.y;
    const double w2x = after.x - at.x, w2y = after.y - at.y;
    const double l1 = std::hypot(w1x, w1y);
    const double l2 = std::hypot(w2x, w2y);
    double turn = 0.0;
    if (l1 > kMinVectorLength && l2 > kMinVectorLength) {
      // Rounding can push the cosine just past 1, where acos would give NaN. Straight on gives a
      // turn of 0, a right angle 0.5.
      const double c = clampOrLow((w1x * w2x + w1y * w2y) / (l1 * l2), -1.0, 1.0);
      turn = std::acos(c) / std::numbers::pi;
    }

    const double dwell = points[v.last].t - points[v.first].t;
    double slowest = speed[v.first];
    for (std::size_t k = v.first + 1; k <= v.last; ++k) {
      if (lessNanLast(speed[k], slowest)) slowest = speed[k];
    }

    const double turnScore = std::min(turn / kFullTurn, 1.0);
    const double dwellScore = clampOrLow((dwell - kDwellStart) / kDwellRange, 0.0, 1.0);
    // Compares with the path's own median speed: slowing to half of it scores about 0.5. The
    // epsilon avoids dividing by zero when the median is 0.
    const double slownessScore = clampOrLow(1.0 - slowest / (median + kSpeedEpsilon), 0.0, 1.0);
    // One strong sign is enough; the three scores do not add up.
    double u = std::max({turnScore, dwellScore, slownessScore});
    // Written as a negation so that a NaN distance is doubted too.
    if (!(pivotDistance < kPivotRadius)) u *= kPivotDoubt;
    out[m] = clampOrLow(u, kMinIntention, kMaxIntention);
  }
  return out;
}

// Finds the best split into words by dynamic programming: best[i] is the top score for the first i
// keys. Penalty 1 favours longer words: two words at -5 each total -12, one four-key word at -9
// totals -10. An odd length cannot be reached and yields minus infinity.
double SwipeDecoder::segment(std::string_view keys) const {
  const std::size_t n = keys.size();
  std::vector<double> best{0.0};
  best.resize(n + 1, -kInfinity);
  for (std::size_t i = 0; i < n; i += 2) {
    if (!std::isfinite(best[i])) continue;
    if (i + 2 <= n) {
      // An unknown pair falls back to the floor, so one unlisted syllable does not rule out the
      // string. Longer words must be in the lexicon.
      const double lp = logProb_(keys.substr(i, 2)).value_or(floor_);
      best[i + 2] = std::max(best[i + 2], best[i] + lp - config_.wordPenalty);
    }
    for (std::size_t length = 4; length <= 2 * kMaxWordSyllables && i + length <= n; length += 2) {
      if (const auto lp = logProb_(keys.substr(i, length))) {
        best[i + length] = std::max(best[i + length], best[i] + *lp - config_.wordPenalty);
      }
    }
  }
  return best[n];
}

std::vector<std::string> SwipeDecoder::decode(std::span<const Point> points,
                                              std::size_t limit) const {
  if (points.size() < 2 || limit == 0) return {};
  if (!std::ranges::all_of(points, isFinite)) return {};
  if (!(config_.step > 0.0) || !std::isfinite(config_.step)) return {};

  bool overflow = false;
  const std::vector<Point> resampled = resampleBounded(points, overflow);
  if (overflow) return {};
  const std::vector<Visit> path = visits(resampled);
  if (path.empty() || path.size() > maxVisits) return {};
  const std::vector<double> meant = intention(resampled, path);

  struct Entry {
    std::string keys;
    double cost;
  };
  // Lower cost first; equal costs in key order so the kept set is always the same.
  const auto cheaper = [](const Entry& a, const Entry& b) {
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.keys < b.keys;
  };
  // A beam of zero or less keeps nothing, so decode() returns an empty list.
  const std::size_t width = config_.beam > 0 ? static_cast<std::size_t>(config_.beam) : 0;

  std::vector<Entry> beam{{std::string(), 0.0}};
  std::vector<Entry> next;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (std::size_t m = 0; m < path.size(); ++m) {
    const Visit& v = path[m];
    const bool endpoint = m == 0 || m + 1 == path.size();
    const double p = meant[m];
    // The first and last visits must be emitted, at no cost. Elsewhere a likelihood of 0.97 makes
    // emitting cost about 0.06 and skipping about 7.01, and at 0.5 both cost about 1.39.
    const double emit = endpoint ? 0.0 : -2.0 * std::log(p);
    const double skip = endpoint ? kInfinity : -2.0 * std::log(1.0 - p);
    const double dwell = resampled[v.last].t - resampled[v.first].t;
    const double repeat = config_.repeatCost * (dwell > kLongDwell ? kLongDwellRepeat : 1.0);

    next.clear();
    slot.clear();
    // Views into `next` stay valid: it never grows past this capacity.
    next.reserve(beam.size() * 3);
    const auto offer = [&](std::string&& keys, double cost) {
      if (std::isnan(cost) || cost == kInfinity || !passesSyllableRule(keys)) return;
      const auto found = slot.find(keys);
      if (found == slot.end()) {
        next.push_back({std::move(keys), cost});
        slot.emplace(next.back().keys, next.size() - 1);
      } else if (cost < next[found->second].cost) {
        // Different readings can give the same string: over visits a, b, a, c, "aa" arises by
        // skipping b or by doubling the first a and skipping the next two. The cheapest is kept,
        // so duplicates do not fill the beam.
        next[found->second].cost = cost;
      }
    };
    for (const Entry& entry : beam) {
      if (!endpoint) offer(std::string(entry.keys), entry.cost + skip);
      std::string emitted = entry.keys + v.key;
      // The single key is checked first because a doubled string of odd length passes the rule
      // whatever its last full pair is.
      if (passesSyllableRule(emitted)) offer(emitted + v.key, entry.cost + emit + repeat);
      offer(std::move(emitted), entry.cost + emit);
    }
    // Only the cheapest `width` entries are needed, in no order, so a partial selection replaces a
    // full sort.
    if (next.size() > width) {
      std::nth_element(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(width), next.end(),
                       cheaper);
      next.resize(width);
    }
    std::swap(beam, next);
  }

  struct Scored {
    std::string keys;
    double score;
  };
  std::vector<Scored> finished;
  for (Entry& entry : beam) {
    const std::size_t n = entry.keys.size();
    // An odd string ends in half a syllable and cannot be an answer.
    if (n < 2 || n % 2 != 0) continue;
    // With the default weights, a segmentation of -10, a path cost of 2 and 4 keys score -10 - 2 +
    // 12 = 0.
    const double score = config_.lambda * segment(entry.keys) - entry.cost +
                         config_.keyBonus * static_cast<double>(n);
    finished.push_back({std::move(entry.keys), score});
  }
  // Highest score first, NaN last; equal scores in key order.
  std::sort(finished.begin(), finished.end(), [](const Scored& a, const Scored& b) {
    // NaN compares false with everything, which would break the ordering std::sort relies on, so
    // it is handled before the scores are compared.
    const bool aNan = std::isnan(a.score);
    const bool bNan = std::isnan(b.score);
    if (aNan != bNan) return bNan;
    if (!aNan && a.score != b.score) return a.score > b.score;
    return a.keys < b.keys;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < finished.size() && i < limit; ++i) {
    out.push_back(std::move(finished[i].keys));
  }
  return out;
}

}  // namespace brevanto
