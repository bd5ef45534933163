#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/touch/KeyCentre.h"
#include "core/touch/LexiconLogProb.h"

namespace brevanto {

class LexiconStore;

// Turns one continuous finger path over a touch keyboard into ranked
// double-pinyin key strings (two keys per syllable, every syllable a code the
// lexicon knows). The path is read as a run of key visits; a beam search
// decides which visits were meant, which were passed over and which stand for
// a key typed twice, and the finished strings are ranked by path cost, by how
// well they split into lexicon words and by their length.
//
// decode() only reads the decoder; config() may be changed between calls.
class SwipeDecoder final {
 public:
  struct Point {
    double x = 0.0;
    double y = 0.0;
    double t = 0.0;

    friend bool operator==(const Point&, const Point&) = default;
  };

  // The resampled points first through last (inclusive) lie nearest `key`.
  struct Visit {
    char key = 0;
    std::size_t first = 0;
    std::size_t last = 0;

    friend bool operator==(const Visit&, const Visit&) = default;
  };

  struct Config {
    double lambda = 1.0;       // weight of the word-segmentation score
    std::int64_t beam = 200;   // partial strings kept after each visit
    double repeatCost = 1.5;   // base cost of reading a visit as a doubled key
    double keyBonus = 3.0;     // added per key of a finished string
    double wordPenalty = 1.0;  // cost of each word of the segmentation
    double step = 0.15;        // spacing of resampled points along the path

    friend bool operator==(const Config&, const Config&) = default;
  };

  // A resampled path is never longer than this, and a decoded one never has
  // more visits; decode() answers nothing for a path beyond either bound.
  static constexpr std::size_t maxResampledPoints = std::size_t{1} << 15;
  static constexpr std::size_t maxVisits = 256;

  // `centres` must not be empty; a key may appear more than once (each entry
  // competes in the nearest-key search, the first one is the key's centre).
  // Throws std::invalid_argument for no centres or an empty function.
  SwipeDecoder(std::vector<KeyCentre> centres, Config config, double floorLogProb,
               LogProbFunction logProb);
  // Over a store: its lexiconLogProb() and lexiconFloorLogProb(). Throws
  // std::invalid_argument for no centres or a null store.
  SwipeDecoder(std::vector<KeyCentre> centres, std::shared_ptr<const LexiconStore> lexicon);
  SwipeDecoder(std::vector<KeyCentre> centres, std::shared_ptr<const LexiconStore> lexicon,
               Config config);

  const Config& config() const noexcept { return config_; }
  Config& config() noexcept { return config_; }

  // The candidate key strings for the path, best first, at most `limit`.
  // Empty for fewer than two points, a path with a non-finite coordinate or
  // time, a step that is not a positive finite number, or a path beyond the
  // bounds above.
  std::vector<std::string> decode(std::span<const Point> points, std::size_t limit) const;

  // The steps of decode(), exposed for tests and tools.

  // Points `step` apart along the path, plus rests and the path's end. Stops
  // adding points at maxResampledPoints. Empty for an empty path.
  std::vector<Point> resample(std::span<const Point> points) const;
  // Runs of resampled points sharing a nearest key; neighbours differ in key.
  std::vector<Visit> visits(std::span<const Point> points) const;
  // How likely each visit was meant, in [0.03, 0.97]; 1 for the first and
  // last visit. Throws std::invalid_argument for a visit outside the points.
  std::vector<double> intention(std::span<const Point> points, std::span<const Visit> visits) const;

  // Whether the two keys form a syllable code the lexicon knows.
  bool isValidCode(char first, char second) const noexcept;

 private:
  std::vector<Point> resampleBounded(std::span<const Point> points, bool& overflow) const;
  double segment(std::string_view keys) const;
  bool passesSyllableRule(std::string_view keys) const noexcept;
  void buildValid();

  Config config_;
  std::vector<KeyCentre> centres_;
  std::array<std::size_t, 256> firstEntry_{};  // a key's first entry in centres_
  LogProbFunction logProb_;
  double floor_ = 0.0;
  std::bitset<26 * 26> valid_;
};

}  // namespace brevanto
