#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/touch/LexiconProbe.h"
#include "core/touch/TouchCorrector.h"
#include "core/touch/TouchSample.h"
#include "tests/core/touch/TouchTestSupport.h"

namespace brevanto {
namespace {

using Option = TouchSample::Option;
using testing::qwertyCentres;
using testing::tableLogProb;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A literal key with one alternative at `cost`.
TouchSample either(char literal, char alternative, double cost = 1.0) {
  return TouchSample({{literal, 0.0}, {alternative, cost}});
}

std::vector<TouchSample> exactly(std::string_view keys) {
  std::vector<TouchSample> samples;
  for (const char key : keys) samples.push_back(TouchSample::exact(key));
  return samples;
}

TEST(TouchSampleTest, MakeRanksTheNearbyKeys) {
  // One unit apart; with sigma 1 a tap at x = 0.25 costs a 0.03125, b 0.28125
  // and c 0.53125, all exact in binary.
  const std::vector<KeyCentre> line{{'a', 0.0, 0.0}, {'b', 1.0, 0.0}, {'c', 0.0, 1.0}};
  struct Case {
    const char* name;
    std::optional<char> literal;
    std::int64_t keep;
    double maxCost;
    std::vector<Option> expected;
  };
  const Case cases[] = {
      {"nearest first, the rest cheapest first",
       'a',
       3,
       10.0,
       {{'a', 0.0}, {'b', 0.25}, {'c', 0.5}}},
      {"a cost equal to maxCost is kept", 'a', 3, 0.5, {{'a', 0.0}, {'b', 0.25}, {'c', 0.5}}},
      {"a cost above maxCost is not", 'a', 3, 0.4999, {{'a', 0.0}, {'b', 0.25}}},
      {"keep bounds the options", 'a', 2, 10.0, {{'a', 0.0}, {'b', 0.25}}},
      {"keep 1 leaves the base alone", 'a', 1, 10.0, {{'a', 0.0}}},
      {"keep 0 as well", 'a', 0, 10.0, {{'a', 0.0}}},
      {"a farther literal puts the nearer key below zero",
       'b',
       3,
       10.0,
       {{'b', 0.0}, {'a', -0.25}, {'c', 0.25}}},
      {"a literal without a centre falls back to the nearest key",
       'z',
       3,
       10.0,
       {{'a', 0.0}, {'b', 0.25}, {'c', 0.5}}},
      {"no literal: the nearest key", std::nullopt, 3, 10.0, {{'a', 0.0}, {'b', 0.25}, {'c', 0.5}}},
  };
  for (const Case& c : cases) {
    const auto sample =
        TouchSample::make({0.25, 0.0}, line, c.literal, 1.0, 1.0, c.keep, c.maxCost);
    ASSERT_TRUE(sample) << c.name;
    EXPECT_EQ(sample->options(), c.expected) << c.name;
    EXPECT_EQ(sample->literal(), c.expected.front().key) << c.name;
  }
}

TEST(TouchSampleTest, MakeEdgeCases) {
  EXPECT_FALSE(TouchSample::make({0.0, 0.0}, {}, 'a', 1.0, 1.0, 3, 10.0));
  // Equal costs keep the order of the centres, and a repeated key is taken once.
  const std::vector<KeyCentre> tied{{'x', 1.0, 0.0}, {'y', -1.0, 0.0}, {'x', 0.0, 1.0}};
  EXPECT_EQ(TouchSample::make({0.0, 0.0}, tied, std::nullopt, 1.0, 1.0, 5, 10.0)->options(),
            (std::vector<Option>{{'x', 0.0}, {'y', 0.0}}));
  // A zero sigma makes the costs infinite or NaN; neither becomes an option.
  const auto degenerate = TouchSample::make({0.0, 0.0}, tied, 'y', 0.0, 0.0, 5, 10.0);
  ASSERT_TRUE(degenerate);
  EXPECT_EQ(degenerate->literal(), 'y');
  for (const Option& option : degenerate->options()) EXPECT_FALSE(std::isnan(option.cost));
}

TEST(TouchSampleTest, OptionsMustBeUsable) {
  EXPECT_THROW(TouchSample(std::vector<Option>{}), std::invalid_argument);
  EXPECT_THROW(TouchSample({{'a', 0.0}, {'b', kNan}}), std::invalid_argument);
  EXPECT_EQ(TouchSample::exact('q').options(), (std::vector<Option>{{'q', 0.0}}));
}

TEST(TouchCorrectorTest, NothingToCorrect) {
  const TouchCorrector corrector(TouchCorrector::Config(), -20.0,
                                 tableLogProb({{"aa", -10.0}, {"ba", 0.0}}));
  TouchCorrector::Config off;
  off.window = 0;
  const TouchCorrector windowOff(off, -20.0, tableLogProb({{"aa", -10.0}, {"ba", 0.0}}));
  struct Case {
    const char* name;
    const TouchCorrector* corrector;
    std::vector<TouchSample> samples;
  };
  const Case cases[] = {
      {"no samples", &corrector, {}},
      {"one sample", &corrector, {either('a', 'b')}},
      {"no ambiguous tap, however poor the reading", &corrector, exactly("aaaa")},
      {"the only ambiguous tap is the odd last key",
       &corrector,
       {TouchSample::exact('a'), TouchSample::exact('a'), either('a', 'b')}},
      {"window 0", &windowOff, {either('a', 'b'), TouchSample::exact('a')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.corrector->correct(c.samples), std::nullopt) << c.name;
  }
}

// "aa" is poor and "ba" good, so every ambiguous tap inside the window is
// corrected; the ones outside it show where the window lies.
TEST(TouchCorrectorTest, WindowCoversTheTrailingWholeSyllables) {
  struct Case {
    const char* name;
    std::int64_t window;
    std::size_t count;
    std::vector<std::size_t> ambiguous;
    std::string expected;
  };
  const Case cases[] = {
      {"three keys: the window is the first two", 16, 3, {0, 2}, "baa"},
      {"20 keys: keys 4 through 19", 16, 20, {2, 4, 18}, "aaaabaaaaaaaaaaaaaba"},
      {"21 keys: the same window, the 21st as typed",
       16,
       21,
       {2, 4, 18, 20},
       "aaaabaaaaaaaaaaaaabaa"},
      {"an odd window starts a syllable earlier", 3, 6, {0, 2}, "aabaaa"},
  };
  for (const Case& c : cases) {
    TouchCorrector::Config config;
    config.window = c.window;
    const TouchCorrector corrector(config, -20.0, tableLogProb({{"aa", -10.0}, {"ba", 0.0}}));
    std::vector<TouchSample> samples = exactly(std::string(c.count, 'a'));
    for (const std::size_t i : c.ambiguous) samples[i] = either('a', 'b');
    EXPECT_EQ(corrector.correct(samples), c.expected) << c.name;
  }
}

// One syllable: with lambda 0.5 the literal "aa" scores 0.5 * -8 = -4 and "ba"
// 0.5 * -2 - 1 = -2, a gain of exactly 2.
TEST(TouchCorrectorTest, MarginBoundary) {
  struct Case {
    const char* name;
    double margin;
    bool literalKnown;
    std::optional<std::string> expected;
  };
  const double justAbove = std::nextafter(2.0, 3.0);
  const Case cases[] = {
      {"a gain of exactly the margin corrects", 2.0, true, "ba"},
      {"a gain just below it does not", justAbove, true, std::nullopt},
      {"an unknown literal syllable reads at the floor", 2.0, false, "ba"},
      {"... with the same boundary", justAbove, false, std::nullopt},
      {"margin 0 with nothing better stays literal", 0.0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    TouchCorrector::Config config;
    config.lambda = 0.5;
    config.margin = c.margin;
    std::map<std::string, double, std::less<>> table{{"ba", -2.0}};
    if (c.literalKnown) table.emplace("aa", -8.0);
    const TouchCorrector corrector(config, -8.0, tableLogProb(table));
    std::vector<TouchSample> samples{either('a', 'b'), TouchSample::exact('a')};
    if (c.margin == 0.0) samples[0] = either('a', 'c');  // "ca" is no word
    EXPECT_EQ(corrector.correct(samples), c.expected) << c.name;
  }
}

TEST(TouchCorrectorTest, AReadingEqualToTheLiteralIsNoCorrection) {
  // A sample listing its own key again at a negative cost: the substituted
  // reading wins by 5 but spells the literal keys.
  const TouchCorrector corrector(TouchCorrector::Config(), -8.0, tableLogProb({{"aa", -1.0}}));
  const std::vector<TouchSample> samples{TouchSample({{'a', 0.0}, {'a', -5.0}}),
                                         TouchSample::exact('a')};
  EXPECT_EQ(corrector.correct(samples), std::nullopt);
}

// Only "aybw" (two syllables) or "ab" (one) is a word, each needing two
// substituted keys.
TEST(TouchCorrectorTest, TwoSubstitutionsOnlyInDifferentSyllables) {
  struct Case {
    const char* name;
    std::int64_t maxSubstitutions;
    std::int64_t maxSpanSyllables;
    std::vector<TouchSample> samples;
    std::optional<std::string> expected;
  };
  const std::vector<TouchSample> xyzw{either('x', 'a'), TouchSample::exact('y'), either('z', 'b'),
                                      TouchSample::exact('w')};
  const Case cases[] = {
      {"two syllables of one word", 2, 4, xyzw, "aybw"},
      {"one substitution per word", 1, 4, xyzw, std::nullopt},
      {"one-syllable words only", 2, 1, xyzw, std::nullopt},
      {"never two in one syllable", 2, 4, {either('x', 'a'), either('y', 'b')}, std::nullopt},
  };
  for (const Case& c : cases) {
    TouchCorrector::Config config;
    config.maxSubstitutionsPerSpan = c.maxSubstitutions;
    config.maxSpanSyllables = c.maxSpanSyllables;
    const TouchCorrector corrector(config, -20.0, tableLogProb({{"aybw", 0.0}, {"ab", 0.0}}));
    EXPECT_EQ(corrector.correct(c.samples), c.expected) << c.name;
  }
}

// "baaa" as one word and "ba" + "ca" reach key 4 with the same score (-3 with
// lambda 1); the longer word, found first, is kept.
TEST(TouchCorrectorTest, TiesKeepTheReadingFoundFirst) {
  TouchCorrector::Config config;
  config.lambda = 1.0;
  const TouchCorrector corrector(
      config, -20.0, tableLogProb({{"baaa", -2.0}, {"aa", -10.0}, {"ba", -1.0}, {"ca", 0.0}}));
  const std::vector<TouchSample> samples{either('a', 'b'), TouchSample::exact('a'),
                                         either('a', 'c'), TouchSample::exact('a')};
  EXPECT_EQ(corrector.correct(samples), "baaa");
}

TEST(TouchCorrectorTest, NanLogProbabilitiesAreNoReading) {
  // A NaN for the good reading must neither win nor block the floor.
  const TouchCorrector corrector(TouchCorrector::Config(), -20.0,
                                 tableLogProb({{"ba", kNan}, {"ca", 0.0}}));
  const std::vector<TouchSample> samples{TouchSample({{'a', 0.0}, {'b', 0.5}, {'c', 1.0}}),
                                         TouchSample::exact('a')};
  EXPECT_EQ(corrector.correct(samples), "ca");
}

TEST(TouchCorrectorTest, RejectsAnUnusableSetUp) {
  EXPECT_THROW(TouchCorrector(TouchCorrector::Config(), -1.0, LogProbFunction()),
               std::invalid_argument);
  EXPECT_THROW(TouchCorrector(std::shared_ptr<const LexiconStore>()), std::invalid_argument);
  EXPECT_THROW(LexiconProbe(std::shared_ptr<const LexiconStore>()), std::invalid_argument);
}

TEST(LexiconProbeTest, SameValuesAsTheStoreFunction) {
  const auto store = testing::fixtureStore(
      {{"ni", {{"你", 10.0f}, {"泥", 6.0f}}}, {"hc", {{"好", 9.0f}}}, {"nihc", {{"你好", 9.5f}}}});
  const LogProbFunction direct = lexiconLogProb(store);
  LexiconProbe probe(store);
  EXPECT_EQ(probe.floor(), -store->logTotalCount());
  EXPECT_EQ(probe.floor(), lexiconFloorLogProb(*store));
  for (const char* key : {"ni", "hc", "nihc", "zz", ""}) {
    EXPECT_EQ(probe.logProb(key), direct(key)) << key;
    EXPECT_EQ(probe.logProb(key), direct(key)) << key << " (cached)";
  }
  EXPECT_EQ(direct("ni"), 10.0 - store->logTotalCount());  // the first posting counts
  EXPECT_EQ(direct("zz"), std::nullopt);
}

TEST(LexiconProbeTest, CacheHoldsMissesAndEmptiesWhenFull) {
  LexiconProbe probe(testing::fixtureStore({{"ni", {{"你", 10.0f}}}}));
  EXPECT_EQ(probe.logProb("qq"), std::nullopt);
  EXPECT_EQ(probe.logProb("qq"), std::nullopt);
  EXPECT_EQ(probe.cacheCount(), 1u);
  for (std::size_t i = 1; i < LexiconProbe::cacheLimit; ++i) probe.logProb(std::to_string(i));
  EXPECT_EQ(probe.cacheCount(), LexiconProbe::cacheLimit);
  EXPECT_EQ(probe.logProb("qq"), std::nullopt);  // a hit changes nothing
  EXPECT_EQ(probe.cacheCount(), LexiconProbe::cacheLimit);
  EXPECT_TRUE(probe.logProb("ni"));  // a miss at the limit starts afresh
  EXPECT_EQ(probe.cacheCount(), 1u);
}

// Shipped-data cases skip when the resource folder has no lexicon.
class TouchShippedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = testing::shippedStore();
    if (!store_) GTEST_SKIP() << "resources/lexicon.bin missing";
  }
  std::shared_ptr<const LexiconStore> store_;
};

// 知道 ("vidc") with the last tap landing nearer x than c: "dx" (嗲) is a
// rare syllable and "vidx" no word, so the corrected reading wins clearly.
TEST_F(TouchShippedDataTest, NearMissTapCorrectsAtTheMargin) {
  const auto centres = qwertyCentres();
  const auto tap = TouchSample::make({2.9, 2.0}, centres, 'x', 0.5, 0.5, 3, 1.0);
  ASSERT_TRUE(tap);
  ASSERT_EQ(tap->options().size(), 2u);
  ASSERT_EQ(tap->options()[1].key, 'c');
  const std::vector<TouchSample> samples{TouchSample::exact('v'), TouchSample::exact('i'),
                                         TouchSample::exact('d'), *tap};

  ASSERT_EQ(TouchCorrector(store_).correct(samples), "vidc");

  // The gain by hand: "vid?" as one word, or "vi" then "d?", the last key as
  // typed or (with substitutions) as c, each reading in the corrector's own
  // order of operations.
  LexiconProbe probe(store_);
  const double lambda = TouchCorrector::Config().lambda;
  const double vi = lambda * probe.logProb("vi").value_or(probe.floor()) + 0.0 - 0.0;
  const auto best = [&](bool substitutions) {
    double whole = -std::numeric_limits<double>::infinity();
    double split = -std::numeric_limits<double>::infinity();
    bool splitKnown = false;
    for (const Option& option : tap->options()) {
      if (!substitutions && option.cost != 0.0) continue;
      if (const auto lp = probe.logProb(std::string("vid") + option.key)) {
        whole = std::max(whole, lambda * *lp + 0.0 - option.cost);
      }
      if (const auto lp = probe.logProb(std::string("d") + option.key)) {
        splitKnown = true;
        split = std::max(split, lambda * *lp + vi - option.cost);
      }
    }
    if (!splitKnown) split = lambda * probe.floor() + vi;
    return std::max(whole, split);
  };
  const double gain = best(true) - best(false);
  ASSERT_GT(gain, TouchCorrector::Config().margin);

  TouchCorrector::Config config;
  config.margin = gain;
  EXPECT_EQ(TouchCorrector(store_, config).correct(samples), "vidc");
  config.margin = std::nextafter(gain, std::numeric_limits<double>::infinity());
  EXPECT_EQ(TouchCorrector(store_, config).correct(samples), std::nullopt);
}

TEST_F(TouchShippedDataTest, WellTypedKeysStayAsTyped) {
  // Every tap right on its key, but each with its neighbours as options.
  const auto centres = qwertyCentres();
  std::vector<TouchSample> samples;
  for (const char key : std::string_view("nihcwomf")) {
    const KeyCentre c = testing::centreOf(key);
    samples.push_back(*TouchSample::make({c.x, c.y}, centres, key, 0.5, 0.5, 4, 4.0));
    ASSERT_GT(samples.back().options().size(), 1u);
  }
  EXPECT_EQ(TouchCorrector(store_).correct(samples), std::nullopt);
}

}  // namespace
}  // namespace brevanto
