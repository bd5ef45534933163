// The touch decoders over the shipped lexicon: swipe decoding of synthetic
// 4-syllable paths on a QWERTY letter block (parsed and mapped store), the
// decoder's construction, and tap correction of an 8-syllable composition.
// Decoding benchmarks time every call and report p50/p95/p99 in microseconds.
#include <benchmark/benchmark.h>

#include "bench/LatencySamples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/MappedBytes.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "core/touch/KeyCentre.h"
#include "core/touch/LexiconProbe.h"
#include "core/touch/SwipeDecoder.h"
#include "core/touch/TouchCorrector.h"
#include "core/touch/TouchSample.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

// Four syllables each: 我们现在, 今天天气, 知道了吗, 你好世界.
constexpr std::string_view kPhrases[][4] = {
    {"wo", "men", "xian", "zai"},
    {"jin", "tian", "tian", "qi"},
    {"zhi", "dao", "le", "ma"},
    {"ni", "hao", "shi", "jie"},
};

// Positions are in key widths, with x growing to the right and y counting rows from the top. Each
// lower row is shifted right: 'q' is at (0, 0), 'a' at (0.5, 1) and 'z' at (1.5, 2).
std::vector<KeyCentre> qwertyCentres() {
  std::vector<KeyCentre> centres;
  const std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const double offsets[] = {0.0, 0.5, 1.5};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t i = 0; i < rows[row].size(); ++i) {
      centres.push_back(
          {rows[row][i], offsets[row] + static_cast<double>(i), static_cast<double>(row)});
    }
  }
  return centres;
}

// A key that is not on the block yields a default KeyCentre instead of an error, so callers should
// pass only lowercase letters.
KeyCentre centreOf(const std::vector<KeyCentre>& centres, char key) {
  for (const KeyCentre& centre : centres) {
    if (centre.key == key) return centre;
  }
  return {};
}

// A path through the keys' centres sampled every 10 ms at 6 keys a second,
// lingering 60 ms on each key (a repeated key is one stop).
std::vector<SwipeDecoder::Point> swipePath(const std::vector<KeyCentre>& centres,
                                           std::string_view keys) {
  // Speed is in key widths a second, the other two in seconds. One sample of travel therefore
  // covers at most 6.0 * 0.01 = 0.06 of a key width.
  constexpr double kSpeed = 6.0, kDwell = 0.06, kInterval = 0.01;
  std::vector<SwipeDecoder::Point> points;
  double t = 0.0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && keys[k] == keys[k - 1]) continue;
    const KeyCentre here = centreOf(centres, keys[k]);
    // `t` advances together with `rest` and is never reset, so timestamps keep the same spacing
    // through stops and travel.
    for (double rest = 0.0; rest <= kDwell; rest += kInterval, t += kInterval) {
      points.push_back({here.x, here.y, t});
    }
    // The path ends with the stop on the last key; there is no next centre to travel to.
    if (k + 1 == keys.size()) break;
    const KeyCentre there = centreOf(centres, keys[k + 1]);
    const double length = std::hypot(there.x - here.x, there.y - here.y);
    // Rounding up keeps the speed at or below kSpeed. Neighbouring keys are 1.0 apart: 1.0 / 0.06
    // is 16.7, so 17 steps.
    const int steps = std::max(1, static_cast<int>(std::ceil(length / (kSpeed * kInterval))));
    // Emits only the points between the two centres, 16 of them for 17 steps. The stop on the next
    // key supplies the end point, which would otherwise appear twice.
    for (int s = 1; s < steps; ++s, t += kInterval) {
      const double u = static_cast<double>(s) / steps;
      points.push_back({here.x + u * (there.x - here.x), here.y + u * (there.y - here.y), t});
    }
  }
  return points;
}

// Empty when the bundle has no lexicon.bin; the two store functions turn that into a null store.
std::optional<std::filesystem::path> lexiconPath() {
  return platform::ResourceBundle(BREVANTO_BENCH_RESOURCE_DIR).url("lexicon", "bin");
}

// Reads the file into memory on the first call and shares that store between the benchmarks. A
// null result is kept as well, so a missing file is not looked for again.
const std::shared_ptr<const LexiconStore>& parsedStore() {
  static const std::shared_ptr<const LexiconStore> store =
      []() -> std::shared_ptr<const LexiconStore> {
    const auto path = lexiconPath();
    if (!path) return nullptr;
    return std::make_shared<const LexiconStore>(platform::SharedBytes::readFile(*path),
                                                FlypyScheme::flypy());
  }();
  return store;
}

// Same caching as parsedStore, but the file is mapped, and wrapping the bytes in MappedBytes
// selects the other LexiconStore constructor.
const std::shared_ptr<const LexiconStore>& mappedStore() {
  static const std::shared_ptr<const LexiconStore> store =
      []() -> std::shared_ptr<const LexiconStore> {
    const auto path = lexiconPath();
    if (!path) return nullptr;
    return std::make_shared<const LexiconStore>(MappedBytes(platform::SharedBytes::mapFile(*path)),
                                                FlypyScheme::flypy());
  }();
  return store;
}

// Also loads the store on first use, which keeps that cost out of the timed loops. On null the
// benchmark is already marked as skipped and the caller must return at once. The pointer is
// borrowed from a static and must not be deleted.
const LexiconStore* storeOrSkip(benchmark::State& state, bool mapped) {
  const auto& store = mapped ? mappedStore() : parsedStore();
  if (!store) state.SkipWithError("resources/lexicon.bin missing");
  return store.get();
}

// Keeps one entry per phrase, in the order of kPhrases. A phrase the scheme cannot encode becomes
// an empty string, so the positions still match.
std::vector<std::string> phraseKeys() {
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  std::vector<std::string> keys;
  for (const auto& phrase : kPhrases) keys.push_back(decoder.encode(phrase).value_or(""));
  return keys;
}

using Samples = bench::LatencySamples;

// Arg 0: parsed store, 1: mapped store.
void BM_SwipeDecode4Syllables(benchmark::State& state) {
  const bool mapped = state.range(0) != 0;
  if (!storeOrSkip(state, mapped)) return;
  const auto centres = qwertyCentres();
  const SwipeDecoder decoder(centres, mapped ? mappedStore() : parsedStore());
  std::vector<std::vector<SwipeDecoder::Point>> paths;
  std::size_t found = 0;
  // An untimed pass that prepares the paths and checks the answers: a phrase counts as found when
  // its exact key string is among the first five results.
  for (const std::string& keys : phraseKeys()) {
    paths.push_back(swipePath(centres, keys));
    const auto top = decoder.decode(paths.back(), 5);
    found += std::find(top.begin(), top.end(), keys) != top.end() ? 1 : 0;
  }
  Samples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    // Takes the paths in turn, so the percentiles mix all the phrases evenly and do not describe
    // just one.
    const auto& path = paths[i++ % paths.size()];
    // Asks for ten results, where the check above asked for five, so the timed call is not the one
    // behind in_top5.
    samples.time([&] { benchmark::DoNotOptimize(decoder.decode(path, 10)); });
  }
  samples.report(state);
  // Read this against "phrases": equal values mean that every synthetic path was recovered, so a
  // faster decoder that loses answers shows up here.
  state.counters["in_top5"] = static_cast<double>(found);
  state.counters["phrases"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_SwipeDecode4Syllables)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The 676 code lookups that fix the decoder's syllable set.
void BM_SwipeDecoderBuild(benchmark::State& state) {
  if (!storeOrSkip(state, false)) return;
  const auto centres = qwertyCentres();
  // The store is shared, so an iteration pays for building and destroying the decoder but not for
  // loading the lexicon. The 676 codes are the 26 * 26 pairs of letters.
  for (auto _ : state) benchmark::DoNotOptimize(SwipeDecoder(centres, parsedStore()));
}
BENCHMARK(BM_SwipeDecoderBuild)->Unit(benchmark::kMicrosecond);

// Eight syllables tapped off-centre towards the next key to the right, each
// tap with up to three options; a probe answers the lexicon lookups.
void BM_TapCorrect8Syllables(benchmark::State& state) {
  if (!storeOrSkip(state, false)) return;
  const auto centres = qwertyCentres();
  // The lambda below captures this shared pointer by value, so the probe lives as long as the
  // function that calls it.
  auto probe = std::make_shared<LexiconProbe>(parsedStore());
  const TouchCorrector corrector(TouchCorrector::Config(), probe->floor(),
                                 [probe](std::string_view key) { return probe->logProb(key); });
  std::vector<std::vector<TouchSample>> inputs;
  const auto keys = phraseKeys();
  for (std::size_t p = 0; p < keys.size(); ++p) {
    std::vector<TouchSample> samples;
    // Joins each phrase with the next to make eight syllables; the modulo pairs the last phrase
    // with the first.
    for (const char key : keys[p] + keys[(p + 1) % keys.size()]) {
      const KeyCentre c = centreOf(centres, key);
      // The tap lands 0.3 of a key width right of the centre. The right-hand neighbour is then 0.7
      // away, so the intended key is still the nearest one.
      samples.push_back(*TouchSample::make({c.x + 0.3, c.y}, centres, key, 0.5, 0.5, 3, 3.0));
    }
    inputs.push_back(std::move(samples));
  }
  Samples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& input = inputs[i++ % inputs.size()];
    // Only the correction is timed; the taps were prepared before the loop.
    samples.time([&] { benchmark::DoNotOptimize(corrector.correct(input)); });
  }
  samples.report(state);
}
BENCHMARK(BM_TapCorrect8Syllables)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
