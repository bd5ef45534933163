#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/touch/LexiconLogProb.h"
#include "core/touch/TouchSample.h"

namespace brevanto {

class LexiconStore;

// Repairs double-pinyin keys tapped on a touch keyboard. The last keys of the
// composition (whole syllables, at most `window` keys) are read as a run of
// lexicon words once as typed and once with the taps' nearby keys allowed in;
// the substituted keys win only when that reading is better by `margin`.
//
// correct() only reads the corrector; config() may be changed between calls.
class TouchCorrector final {
 public:
  struct Config {
    double lambda = 0.7;                       // weight of a word's log-probability
    double margin = 2.0;                       // least gain that justifies a correction
    std::int64_t maxSpanSyllables = 4;         // longest word tried; below 1 acts as 1
    std::int64_t maxSubstitutionsPerSpan = 2;  // 2 or more: two per word, else one
    std::int64_t window = 16;                  // trailing keys reconsidered; 0 turns it off

    friend bool operator==(const Config&, const Config&) = default;
  };

  // Throws std::invalid_argument for an empty function.
  TouchCorrector(Config config, double floorLogProb, LogProbFunction logProb);
  // Over a store: its lexiconLogProb() and lexiconFloorLogProb(). Throws
  // std::invalid_argument for a null store.
  explicit TouchCorrector(std::shared_ptr<const LexiconStore> lexicon);
  TouchCorrector(std::shared_ptr<const LexiconStore> lexicon, Config config);

  const Config& config() const noexcept { return config_; }
  Config& config() noexcept { return config_; }

  // The corrected keys, one per sample, or nothing when the keys stay as
  // typed: fewer than two samples, no ambiguous tap in the window, too small
  // a gain, or a reading equal to the literal one. An odd last key lies
  // outside the window and stays as typed.
  std::optional<std::string> correct(std::span<const TouchSample> samples) const;

 private:
  // The best reading of a prefix of the window.
  struct Cell {
    double score = 0.0;
    std::string keys;
  };
  struct Variant {
    std::string keys;
    double penalty = 0.0;
  };

  Cell run(std::span<const TouchSample> samples, std::size_t start, std::size_t end,
           bool substitutions) const;
  std::vector<Variant> variants(std::span<const TouchSample> span, bool substitutions) const;

  Config config_;
  LogProbFunction logProb_;
  double floor_ = 0.0;
};

}  // namespace brevanto
