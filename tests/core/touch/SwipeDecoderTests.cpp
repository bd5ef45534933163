/*
 * Checks a decoder that turns a finger's path over the keys into strings of two-letter codes, best
 * first. The stages are tested apart: resample spaces the points evenly, visits groups runs of
 * points by nearest key, and intention scores how surely each visit was meant. decode is then
 * checked as a whole, over two keys on a line with simple score functions and over a QWERTY layout
 * with a small word store and the shipped one. Each test builds its own decoder, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/touch/LexiconProbe.h"
#include "core/touch/SwipeDecoder.h"
#include "tests/core/touch/TouchTestSupport.h"

namespace brevanto {
namespace {

using Point = SwipeDecoder::Point;
using Visit = SwipeDecoder::Visit;
using testing::qwertyCentres;
using testing::swipePath;
using testing::tableLogProb;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Every two-letter code known at log-probability -1, nothing longer.
LogProbFunction everyCode() {
  return [](std::string_view key) -> std::optional<double> {
    if (key.size() == 2) return -1.0;
    return std::nullopt;
  };
}

// Two keys one unit apart put the border between them at x = 0.5, so expected visits can be worked
// out by hand. The -10.0 takes the place that a LexiconProbe's floor() fills in the store and
// probe test.
SwipeDecoder lineDecoder(SwipeDecoder::Config config = SwipeDecoder::Config()) {
  return SwipeDecoder({{'a', 0.0, 0.0}, {'b', 1.0, 0.0}}, config, -10.0, everyCode());
}

// The lexicon behind the swipe tests: 你好 and a few words a path over n-i-h-c
// brushes past.
std::shared_ptr<const LexiconStore> swipeFixture() {
  // Only nihc is longer than one code, so a path such as nuhv has to be put together from nu and
  // hv.
  return testing::fixtureStore({
      {"ni", {{"你", 10.0f}}},
      {"hc", {{"好", 9.0f}}},
      {"nihc", {{"你好", 9.5f}}},
      {"nu", {{"女", 7.0f}}},
      {"ju", {{"句", 6.0f}}},
      {"gc", {{"高", 7.5f}}},
      {"jc", {{"叫", 7.0f}}},
      {"hv", {{"会", 8.0f}}},
      {"vc", {{"找", 7.0f}}},
      {"cc", {{"草", 5.0f}}},
  });
}

TEST(SwipeResampleTest, SamplesLieStepApartAcrossSegments) {
  const SwipeDecoder decoder = lineDecoder();
  const std::vector<Point> path{{0.0, 0.0, 0.0}, {0.4, 0.0, 0.4}, {1.0, 0.0, 1.0}};
  const std::vector<Point> out = decoder.resample(path);
  // 0.15 and 0.30 on the first segment leave a carry of 0.10, so the second
  // segment's first sample lies 0.05 past its start; the end is appended.
  const std::vector<double> expected{0.0, 0.15, 0.30, 0.45, 0.60, 0.75, 0.90, 1.0};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The last regular sample is at 0.90 and the end only 0.10 further, less than a step, so it is
    // there only because the end is appended. Positions come from repeated fractions and need
    // slack for rounding.
    EXPECT_NEAR(out[i].x, expected[i], 1e-12) << i;
    EXPECT_NEAR(out[i].t, expected[i], 1e-12) << i;  // time follows the distance here
    EXPECT_EQ(out[i].y, 0.0);
  }
}

TEST(SwipeResampleTest, RestsAndTheEndPoint) {
  const SwipeDecoder decoder = lineDecoder();
  struct Case {
    const char* name;
    std::vector<Point> path;
    std::vector<Point> expected;
  };
  // A rest has to last more than 0.03 to add a point. In the third row neighbouring points are
  // only 0.02 apart, but the last is 0.04 after the last output point, so it is added. In the
  // fourth, the samples at 0.15 and 0.30 already reach the end, which must not appear twice.
  const Case cases[] = {
      {"a rest of exactly 0.03 adds nothing",
       {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.03}},
       {{0.5, 0.5, 0.0}}},
      {"a longer rest adds the resting point",
       {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.04}},
       {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.04}}},
      {"rests are timed from the last output point",
       {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.02}, {0.5, 0.5, 0.04}},
       {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.04}}},
      {"the end is not repeated when a sample has its x and y",
       {{0.0, 0.0, 0.0}, {0.3, 0.0, 1.0}},
       {{0.0, 0.0, 0.0}, {0.15, 0.0, 0.5}, {0.3, 0.0, 1.0}}},
      {"the end's time is not compared", {{0.5, 0.5, 0.0}, {0.5, 0.5, 0.02}}, {{0.5, 0.5, 0.0}}},
      {"a single point", {{0.2, 0.1, 0.0}}, {{0.2, 0.1, 0.0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoder.resample(c.path), c.expected) << c.name;
  }
  EXPECT_TRUE(decoder.resample({}).empty());
}

TEST(SwipeResampleTest, NeverRunsAwayOnAnUnusableStep) {
  // A step of 0 or less never moves forward along the path, and NaN makes every ordered comparison
  // false, so a loop relying on the step alone might not end. The size limit has to hold for all
  // three, and decode must then give nothing.
  for (const double step : {0.0, -1.0, kNan}) {
    SwipeDecoder::Config config;
    config.step = step;
    const SwipeDecoder decoder = lineDecoder(config);
    const std::vector<Point> path{{0.0, 0.0, 0.0}, {1.0, 0.0, 1.0}};
    EXPECT_LE(decoder.resample(path).size(), SwipeDecoder::maxResampledPoints + 1) << step;
    EXPECT_TRUE(decoder.decode(path, 5).empty()) << step;
  }
}

TEST(SwipeVisitsTest, RunsOfNearestKeysWithTiesToTheEarlierEntry) {
  // 'a' appears twice: both entries compete, and x = 0.5 is a tie of a and b.
  const SwipeDecoder decoder({{'a', 0.0, 0.0}, {'b', 1.0, 0.0}, {'a', 3.0, 0.0}},
                             SwipeDecoder::Config(), -10.0, everyCode());
  const std::vector<Point> points{{0.0, 0.0, 0}, {0.2, 0.0, 0}, {0.5, 0.0, 0}, {0.6, 0.0, 0},
                                  {1.0, 0.0, 0}, {2.9, 0.0, 0}, {3.1, 0.0, 0}};
  // A visit holds its key and the indexes of its first and last point, both inclusive. The tie at
  // 0.5, index 2, goes to a; the points at 2.9 and 3.1 are nearest the second a entry and form a
  // visit of their own, since b lies between.
  const std::vector<Visit> expected{{'a', 0, 2}, {'b', 3, 4}, {'a', 5, 6}};
  EXPECT_EQ(decoder.visits(points), expected);
}

TEST(SwipeIntentionTest, FirstAndLastVisitsAreAlwaysMeant) {
  const SwipeDecoder decoder = lineDecoder();
  const std::vector<Point> points{{0.0, 0.0, 0.0}, {0.5, 0.0, 0.1}, {1.0, 0.0, 0.2}};
  const std::vector<Visit> visits{{'a', 0, 1}, {'b', 2, 2}};
  EXPECT_EQ(decoder.intention(points, visits), (std::vector<double>{1.0, 1.0}));
  // Three points have indexes 0 to 2, so a visit ending at 3 must throw rather than read past the
  // end.
  const std::vector<Visit> outside{{'a', 0, 3}};
  EXPECT_THROW(decoder.intention(points, outside), std::invalid_argument);
}

// The middle visit covers one pivot point; everything else is built so that a
// single score decides it.
TEST(SwipeIntentionTest, PivotRadiusAndTurnThresholds) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    Visit middle;
    KeyCentre centre;
    double expected;
  };
  // Dwell 0.25 on the middle key, on a straight line: the dwell score is 1.
  const std::vector<Point> dwellLine{{0.0, 0.0, 0.0},  {0.1, 0.0, 0.1},  {0.2, 0.0, 0.2},
                                     {0.3, 0.0, 0.3},  {0.4, 0.0, 0.4},  {0.5, 0.0, 0.55},
                                     {0.6, 0.0, 0.65}, {0.7, 0.0, 0.75}, {0.8, 0.0, 0.85}};
  // A reversal at point 4 after creeping up to it; the pivot's incoming
  // vector is 0.000001 long in the first variant, twice that in the second.
  const auto reversal = [](double creep) {
    // At point 4 the finger arrives moving right by creep and leaves moving left by 1, a turn of
    // 180 degrees. The visit is that single point, so it has no dwell and the turn alone can raise
    // its score.
    std::vector<Point> points;
    for (int k = 0; k < 4; ++k) points.push_back({-creep, 0.0, 0.1 * k});
    points.push_back({0.0, 0.0, 0.4});
    for (int k = 5; k < 9; ++k) points.push_back({-1.0, 0.0, 0.1 * k});
    return points;
  };
  // On the dwell line the middle visit runs from 0.30 to 0.55, which is the dwell of 0.25, and its
  // pivot is point 4 at x = 0.4. A centre 0.35 above it is already too far and holds the score at
  // 0.6; 0.3499 lets it reach 0.97. The incoming vector likewise has to be longer than 0.000001,
  // not equal to it.
  const Case cases[] = {
      {"pivot exactly 0.35 from the centre is doubted",
       dwellLine,
       {'m', 3, 5},
       {'m', 0.4, 0.35},
       0.6},
      {"pivot just inside 0.35 is not", dwellLine, {'m', 3, 5}, {'m', 0.4, 0.3499}, 0.97},
      {"incoming vector of 0.000001 gives no turn",
       reversal(0.000001),
       {'m', 4, 4},
       {'m', 0.0, 0.0},
       0.03},
      {"a longer one gives a full reversal",
       reversal(0.000002),
       {'m', 4, 4},
       {'m', 0.0, 0.0},
       0.97},
  };
  for (const Case& c : cases) {
    // s and e only give m neighbours: a first or last visit scores 1.0 whatever it looks like,
    // which would hide the score under test.
    const SwipeDecoder decoder({{'s', -9.0, 9.0}, c.centre, {'e', 9.0, 9.0}},
                               SwipeDecoder::Config(), -10.0, everyCode());
    const std::vector<Visit> visits{
        {'s', 0, c.middle.first - 1}, c.middle, {'e', c.middle.last + 1, c.points.size() - 1}};
    const std::vector<double> meant = decoder.intention(c.points, visits);
    ASSERT_EQ(meant.size(), 3u) << c.name;
    EXPECT_DOUBLE_EQ(meant[1], c.expected) << c.name;
    EXPECT_EQ(meant[0], 1.0) << c.name;
    EXPECT_EQ(meant[2], 1.0) << c.name;
  }
}

TEST(SwipeDecodeTest, NothingToDecode) {
  struct Case {
    const char* name;
    SwipeDecoder decoder;
    std::vector<Point> path;
    std::size_t limit;
  };
  const std::vector<Point> ab{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.1}};
  SwipeDecoder::Config noBeam;
  noBeam.beam = 0;
  std::vector<Point> zigzag;  // 600 visits, more than any swipe has
  for (int i = 0; i < 600; ++i) zigzag.push_back({i % 2 == 0 ? 0.0 : 1.0, 0.0, 0.1 * i});
  // The table with only abab shows that a longer entry does not make its two-letter parts known.
  // The long path would need about 66,667 samples at the default step of 0.15.
  const Case cases[] = {
      {"empty path", lineDecoder(), {}, 5},
      {"single point", lineDecoder(), {{0.0, 0.0, 0.0}}, 5},
      {"limit 0", lineDecoder(), ab, 0},
      {"beam 0", lineDecoder(noBeam), ab, 5},
      {"no two-letter code known",
       SwipeDecoder({{'a', 0.0, 0.0}, {'b', 1.0, 0.0}}, SwipeDecoder::Config(), -10.0,
                    tableLogProb({{"abab", -1.0}})),
       ab, 5},
      {"a NaN coordinate", lineDecoder(), {{0.0, 0.0, 0.0}, {kNan, 0.0, 0.1}}, 5},
      {"an infinite time",
       lineDecoder(),
       {{0.0, 0.0, 0.0}, {1.0, 0.0, std::numeric_limits<double>::infinity()}},
       5},
      {"a path too long to resample", lineDecoder(), {{0.0, 0.0, 0.0}, {10000.0, 0.0, 1.0}}, 5},
      {"too many visits", lineDecoder(), zigzag, 5},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.decoder.decode(c.path, c.limit).empty()) << c.name;
  }
}

TEST(SwipeDecodeTest, OneVisitIsOnlyItsKeyTypedTwice) {
  // All three points are nearest a, and a result needs whole codes, so a single a cannot come out;
  // without aa in the lexicon nothing can.
  const std::vector<Point> still{{0.1, 0.0, 0.0}, {0.2, 0.1, 0.05}, {0.0, 0.1, 0.1}};
  EXPECT_EQ(lineDecoder().decode(still, 10), std::vector<std::string>{"aa"});
  const SwipeDecoder noDouble({{'a', 0.0, 0.0}, {'b', 1.0, 0.0}}, SwipeDecoder::Config(), -10.0,
                              tableLogProb({{"ab", -1.0}, {"ba", -1.0}}));
  EXPECT_TRUE(noDouble.decode(still, 10).empty());
}

// Two visits give exactly "ab" and "aabb". With lambda 0 and a key bonus of
// 0.8, "aabb" wins by 1.6 minus both doubling costs: it loses while the first
// visit pays the full cost (dwell up to 0.18) and wins once it pays 0.3 of it.
TEST(SwipeDecodeTest, LongDwellMakesDoublingCheap) {
  SwipeDecoder::Config config;
  config.lambda = 0.0;
  config.keyBonus = 0.8;
  config.repeatCost = 1.0;
  const SwipeDecoder decoder = lineDecoder(config);
  struct Case {
    double dwell;
    std::vector<std::string> expected;
  };
  // b has no dwell and pays the full 1.0 in both rows. At 0.18 a pays 1.0 too, and 2.0 is more
  // than the 1.6 gained by two extra keys; at 0.19 a pays 0.3, and 1.3 is less.
  const Case cases[] = {{0.18, {"ab", "aabb"}}, {0.19, {"aabb", "ab"}}};
  for (const Case& c : cases) {
    // Rest on a for `dwell`, then jump to b in no time, so b has no dwell.
    const std::vector<Point> path{{0.0, 0.0, 0.0}, {0.0, 0.0, c.dwell}, {1.0, 0.0, c.dwell}};
    EXPECT_EQ(decoder.decode(path, 10), c.expected) << c.dwell;
  }
}

TEST(SwipeDecodeTest, ResultsKeepTheEndsAndWholeSyllables) {
  const SwipeDecoder decoder(qwertyCentres(), swipeFixture());
  // nic has an odd number of keys, so a result needs one more, for example c doubled to give ni
  // and cc.
  for (const char* keys : {"nihc", "nic", "nuhv", "jc"}) {
    const std::vector<std::string> results = decoder.decode(swipePath(keys), 50);
    ASSERT_FALSE(results.empty()) << keys;
    const char first = keys[0];
    const char last = std::string_view(keys).back();
    for (const std::string& result : results) {
      EXPECT_TRUE(result.size() >= 2 && result.size() % 2 == 0) << keys << " " << result;
      EXPECT_EQ(result.front(), first) << keys << " " << result;
      EXPECT_EQ(result.back(), last) << keys << " " << result;
      for (std::size_t i = 0; i < result.size(); i += 2) {
        EXPECT_TRUE(decoder.isValidCode(result[i], result[i + 1])) << keys << " " << result;
      }
    }
    // Different choices of skipped and doubled visits can spell the same string, which must still
    // be listed once.
    EXPECT_EQ(std::set<std::string>(results.begin(), results.end()).size(), results.size());
  }
}

// With a dwell of 0 there are no pauses to mark i and h, so their turns have to; n and c count as
// the first and last visits.
TEST(SwipeDecodeTest, SharpTurnsAreMeantAndPassedKeysSkipped) {
  const SwipeDecoder decoder(qwertyCentres(), swipeFixture());
  // The straight run from n to i crosses j, and from h to c crosses g and v.
  const std::vector<std::string> results = decoder.decode(swipePath("nihc", 6.0, 0.0), 5);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front(), "nihc");
}

TEST(SwipeDecodeTest, StoreAndProbeGiveTheSameDecoder) {
  const auto store = swipeFixture();
  auto probe = std::make_shared<LexiconProbe>(store);
  const SwipeDecoder viaStore(qwertyCentres(), store);
  // Capturing the shared pointer by value keeps the probe alive for as long as the decoder holds
  // the function.
  const SwipeDecoder viaProbe(qwertyCentres(), SwipeDecoder::Config(), probe->floor(),
                              [probe](std::string_view key) { return probe->logProb(key); });
  EXPECT_TRUE(viaStore.isValidCode('n', 'i'));
  EXPECT_FALSE(viaStore.isValidCode('i', 'n'));
  for (const char* keys : {"nihc", "nuhv", "jc"}) {
    EXPECT_EQ(viaStore.decode(swipePath(keys), 20), viaProbe.decode(swipePath(keys), 20)) << keys;
  }
}

TEST(SwipeDecodeTest, NanScoresStillGiveAWellOrderedList) {
  SwipeDecoder::Config config;
  config.lambda = kNan;
  const SwipeDecoder nanLambda(qwertyCentres(), swipeFixture(), config);
  // Codes starting with j get a real score and the others NaN, so both kinds meet in one search. A
  // plain less-than on NaN is no valid sort order, hence the check that two runs agree.
  const auto nanCodes = [](std::string_view key) -> std::optional<double> {
    if (key.size() == 2 && key[0] != 'j') return kNan;
    if (key.size() == 2) return -2.0;
    return std::nullopt;
  };
  const SwipeDecoder nanLexicon(qwertyCentres(), SwipeDecoder::Config(), -10.0, nanCodes);
  for (const SwipeDecoder* decoder : {&nanLambda, &nanLexicon}) {
    const std::vector<std::string> results = decoder->decode(swipePath("nihc"), 100);
    EXPECT_FALSE(results.empty());
    EXPECT_EQ(results, decoder->decode(swipePath("nihc"), 100));
  }
  // Scores that are all NaN leave the key order.
  const std::vector<std::string> unscored = nanLambda.decode(swipePath("nihc"), 100);
  // A list of one is sorted by definition, so the order check needs at least two results.
  EXPECT_GT(unscored.size(), 1u);
  EXPECT_TRUE(std::is_sorted(unscored.begin(), unscored.end()));
}

TEST(SwipeDecoderTest, RejectsAnUnusableSetUp) {
  // Keys, a score function and a lexicon store are each left out in turn; the failure has to come
  // from the constructor, not from the first swipe.
  EXPECT_THROW(SwipeDecoder({}, SwipeDecoder::Config(), -1.0, everyCode()), std::invalid_argument);
  EXPECT_THROW(SwipeDecoder(qwertyCentres(), SwipeDecoder::Config(), -1.0, LogProbFunction()),
               std::invalid_argument);
  EXPECT_THROW(SwipeDecoder(qwertyCentres(), std::shared_ptr<const LexiconStore>()),
               std::invalid_argument);
}

TEST(SwipeShippedDataTest, SwipedWordsAreAmongTheTopResults) {
  const auto store = testing::shippedStore();
  if (!store) GTEST_SKIP() << "resources/lexicon.bin missing";
  const SwipeDecoder decoder(qwertyCentres(), store);
  struct Case {
    const char* keys;
    double dwell;
  };
  // 你好 with and without a pause on each key; 我们现在 over four syllables.
  for (const Case& c : {Case{"nihc", 0.06}, Case{"nihc", 0.0}, Case{"womfxmzd", 0.06}}) {
    // The word has to be among the first five, not first, as the full lexicon offers many rivals
    // along the same path.
    const std::vector<std::string> results = decoder.decode(swipePath(c.keys, 6.0, c.dwell), 5);
    EXPECT_NE(std::find(results.begin(), results.end(), c.keys), results.end())
        << c.keys << " dwell " << c.dwell;
  }
}

}  // namespace
}  // namespace brevanto
