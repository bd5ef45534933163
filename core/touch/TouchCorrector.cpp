/*
 * Decides whether a run of tapped keys reads better with some taps swapped for nearby keys.
 * correct() picks an even-aligned window and has run() score it twice, once with the literal keys
 * and once with the spellings that variants() builds from the taps' options. run() is a dynamic
 * programme over two-key syllables in which a word adds its weighted log-probability and its swaps
 * subtract their costs. The second score has to beat the first by config_.margin, and the members
 * are only read along the way.
 */
#include "core/touch/TouchCorrector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/lexicon/LexiconStore.h"

namespace brevanto {
namespace {

std::string literalKeys(std::span<const TouchSample> samples) {
  std::string keys;
  keys.reserve(samples.size());
  for (const TouchSample& sample : samples) keys.push_back(sample.literal());
  return keys;
}

}  // namespace

TouchCorrector::TouchCorrector(Config config, double floorLogProb, LogProbFunction logProb)
    : config_(config), logProb_(std::move(logProb)), floor_(floorLogProb) {
  if (!logProb_) throw std::invalid_argument("TouchCorrector: no log-probability function");
}

TouchCorrector::TouchCorrector(std::shared_ptr<const LexiconStore> lexicon)
    : TouchCorrector(std::move(lexicon), Config()) {}

// The conditional keeps a null store from being dereferenced. lexicon is passed without a move
// because both arguments read it and their order of evaluation is not fixed.
TouchCorrector::TouchCorrector(std::shared_ptr<const LexiconStore> lexicon, Config config)
    : TouchCorrector(config, lexicon ? lexiconFloorLogProb(*lexicon) : 0.0,
                     lexiconLogProb(lexicon)) {}

// The literal spelling comes first at penalty 0, then single swaps, then pairs. Four taps with 3,
// 1, 2 and 1 options give 1 literal, 3 singles and 2 pairs, so 6 variants.
std::vector<TouchCorrector::Variant> TouchCorrector::variants(std::span<const TouchSample> span,
                                                              bool substitutions) const {
  const std::string literal = literalKeys(span);
  std::vector<Variant> out{{literal, 0.0}};
  if (!substitutions) return out;

  struct Single {
    std::size_t position;
    char key;
    double cost;
  };
  std::vector<Single> singles;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const auto& options = span[i].options();
    // Option 0 is the literal key, so alternatives start at 1.
    for (std::size_t o = 1; o < options.size(); ++o) {
      singles.push_back({i, options[o].key, options[o].cost});
    }
  }
  for (const Single& single : singles) {
    std::string keys = literal;
    keys[single.position] = single.key;
    out.push_back({std::move(keys), single.cost});
  }
  if (config_.maxSubstitutionsPerSpan >= 2) {
    for (std::size_t a = 0; a < singles.size(); ++a) {
      for (std::size_t b = a + 1; b < singles.size(); ++b) {
        // Two keys of one syllable are never both replaced.
        if (singles[a].position / 2 == singles[b].position / 2) continue;
        std::string keys = literal;
        keys[singles[a].position] = singles[a].key;
        keys[singles[b].position] = singles[b].key;
        out.push_back({std::move(keys), singles[a].cost + singles[b].cost});
      }
    }
  }
  return out;
}

TouchCorrector::Cell TouchCorrector::run(std::span<const TouchSample> samples, std::size_t start,
                                         std::size_t end, bool substitutions) const {
  const std::size_t n = end - start;
  const std::size_t maxSpan =
      static_cast<std::size_t>(std::max<std::int64_t>(config_.maxSpanSyllables, 1));
  std::vector<std::optional<Cell>> dp;
  dp.reserve(n + 1);
  // Cell k holds the best reading of the first k keys, and an empty cell is unreachable. The empty
  // reading at score 0 seeds the chain.
  dp.emplace_back(Cell{0.0, std::string()});
  dp.resize(n + 1);

  // A NaN score never enters a cell, so it cannot block a real reading.
  const auto offer = [&](std::size_t o, double score, const std::string& prefix,
                         const std::string& keys) {
    if (std::isnan(score)) return;
    if (!dp[o] || score > dp[o]->score) dp[o] = Cell{score, prefix + keys};
  };

  for (std::size_t i = 0; i < n; i += 2) {
    if (!dp[i]) continue;
    // Offers only go to later cells, so dp[i] is final by now.
    const Cell from = *dp[i];
    for (std::size_t s = 1; s <= maxSpan && i + 2 * s <= n; ++s) {
      const std::size_t o = i + 2 * s;
      const auto span = samples.subspan(start + i, 2 * s);
      bool anyKnown = false;
      for (const Variant& variant : variants(span, substitutions)) {
        const std::optional<double> lp = logProb_(variant.keys);
        if (!lp || std::isnan(*lp)) continue;
        anyKnown = true;
        offer(o, config_.lambda * *lp + from.score - variant.penalty, from.keys, variant.keys);
      }
      // A lone syllable with no known variant gets the floor score; without it the cells behind an
      // unknown syllable could stay unreachable.
      if (s == 1 && !anyKnown) {
        offer(o, config_.lambda * floor_ + from.score, from.keys, literalKeys(span));
      }
    }
  }
  // dp[n] is empty only when scores came out NaN, for instance from a NaN floor.
  if (dp[n]) return *dp[n];
  return Cell{-std::numeric_limits<double>::infinity(), literalKeys(samples.subspan(start, n))};
}

std::optional<std::string> TouchCorrector::correct(std::span<const TouchSample> samples) const {
  const std::size_t count = samples.size();
  if (count < 2) return std::nullopt;
  const std::size_t end = count - count % 2;
  const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(config_.window, 0));
  // With 19 samples and a window of 16, end is 18 and start is 2, so keys 0, 1 and 18 are copied
  // as typed.
  std::size_t start = end > window ? end - window : 0;
  start -= start % 2;

  const std::string literal = literalKeys(samples);
  const bool ambiguous =
      std::any_of(samples.begin() + static_cast<std::ptrdiff_t>(start),
                  samples.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const TouchSample& sample) { return sample.options().size() > 1; });
  if (!ambiguous) return std::nullopt;

  const Cell base = run(samples, start, end, false);
  const Cell alternative = run(samples, start, end, true);
  // Written as a negation so that a NaN gain, such as minus infinity less itself, also keeps the
  // typed keys.
  if (!(alternative.score - base.score >= config_.margin)) return std::nullopt;

  std::string corrected = literal.substr(0, start) + alternative.keys + literal.substr(end);
  // With a margin of 0 or less an unchanged reading passes the test above.
  if (corrected == literal) return std::nullopt;
  return corrected;
}

}  // namespace brevanto
