/*
 * Tests the lattice search from its parts upwards: the terms that make up a path score, then the
 * order of edges, then the best path that rests on both. Most expected numbers are hand sums over
 * one five-word association model, built in two versions so that the sentence boundary terms can
 * be seen to vanish. The sums assume the default weights: 0.5 per key beyond the first, 0.5 for
 * the start term, 0.6 for the end term and 1.0 for context and history. Where bestPath is checked,
 * kBestPaths often runs on the same lattice, because it also reports the score and must agree on
 * the winner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "tests/core/engine/LatticeTestSupport.h"

namespace brevanto {
namespace {

using latticetest::edge;
using latticetest::english;
using latticetest::lattice;
using History = ConversionContext::History;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Not the same as having no identifier. With this value a word still takes the backoff of the row
// before it, while an empty optional drops the transition on both sides.
constexpr std::uint32_t kUnknown = WordAssociationModel::unknownWordID;

// Words 0 你好, 1 你, 2 好, 3 世界, 4 hello; row 5 starts sentences, 6 ends them.
AssociationSource goldenSource() {
  AssociationSource source;
  source.words = {"你好", "你", "好", "世界", "hello"};
  // Each entry is from, to, value. The boundary rows follow the words, so adding a word shifts 5
  // and 6 here and also the identifiers written into the tables below.
  source.pairs = {{0, 3, 1.5}, {1, 2, 0.25}, {5, 0, 0.5}, {5, 1, -0.5}, {3, 6, 1.0}, {2, 6, -1.0}};
  // One backoff per row that can begin a pair, 0 to 5. Row 6 only ends sentences and has none. A
  // backoff stands in when a row has no stored pair for the next word: 你 followed by anything but
  // 好 gives -1.0.
  source.backoffs = {-0.5, -1.0, 0.0, -2.0, 0.0, -1.5};
  return source;
}

const WordAssociationModel& goldenV2() {
  // Built on first use and kept until the program ends, so the case tables can hold references to
  // it. The codebook lists each distinct pair value of goldenSource; a new pair value needs its
  // own entry here to be read back exactly.
  static const WordAssociationModel model =
      latticetest::modelV2(goldenSource(), {-1.0f, -0.5f, 0.25f, 0.5f, 1.0f, 1.5f});
  return model;
}

const WordAssociationModel& goldenV1() {
  // Dropping the pairs that touch row 5 or 6 leaves two of the six: 你好 → 世界 and 你 → 好. Start and
  // end terms are therefore 0 with this model.
  static const WordAssociationModel model = latticetest::modelV1(goldenSource());
  return model;
}

std::vector<std::string> words(const std::vector<SpanEdge>& path) {
  std::vector<std::string> out;
  for (const SpanEdge& e : path) out.push_back(e.word);
  return out;
}

// The score the searches give the best path (the best-path search itself returns none).
double bestScore(std::int64_t nodeCount, const EdgesByEnd& byEnd, const LatticeConfig& config,
                 const WordAssociationModel& model, const History& history) {
  const auto best = Lattice::kBestPaths(nodeCount, byEnd, config, model, 1, history);
  // NaN equals nothing, itself included, so a search that finds no path fails the caller's
  // comparison whatever score was expected.
  return best.empty() ? kNaN : best.front().score;
}

// The bonus is (end - start - 1) times lengthBonusPerSyllable. 世界 over keys 4 to 8 gets 3 × 0.5,
// so -3.0 becomes -1.5; at 0.25 per key it becomes -2.25. A one-key edge keeps its logProb
// unchanged. English words are counted by key in the same way: hello gets 4 × 0.5.
TEST(LatticeTermsTest, RankValueCountsKeysBeyondTheFirst) {
  LatticeConfig quarter;
  quarter.lengthBonusPerSyllable = 0.25;
  const struct {
    SpanEdge e;
    // Some rows bind this to a temporary LatticeConfig(). Brace initialization of an aggregate
    // extends the temporary's life to that of the array, so the loop can still read it; a
    // constructor taking the reference would not do that.
    const LatticeConfig& config;
    double expected;
  } cases[] = {
      {edge(0, 2, "你", -2.0), LatticeConfig(), -1.5},
      {edge(4, 8, "世界", -3.0), LatticeConfig(), -1.5},
      {edge(2, 3, "x", -1.0, 0, CandidateSource::fallback), LatticeConfig(), -1.0},
      {english(0, 5, "hello", -6.0), LatticeConfig(), -4.0},
      {edge(0, 4, "世界", -3.0), quarter, -2.25},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(Lattice::rankValue(c.e, c.config), c.expected) << c.e.word;
}

// With version 2, an unknown word gets unknownWordID when it comes from base, from englishWord, or
// from a fallback edge of more than one key. One-key fallback edges and unknown words from
// userOverlay or english get nothing. With version 1 no unknown word gets an identifier. A word
// the model holds keeps its own, whatever its source.
TEST(LatticeTermsTest, UnknownWordsGetAnIdentifierOnlyUnderSentenceBoundaries) {
  const std::optional<std::uint32_t> none;
  const struct {
    SpanEdge e;
    std::optional<std::uint32_t> v1;
    std::optional<std::uint32_t> v2;
  } cases[] = {
      {edge(0, 2, "你", -1), 1u, 1u},
      {edge(0, 2, "hello", -1, 0, CandidateSource::userOverlay), 4u,
       4u},  // known words keep theirs
      {edge(0, 2, "是", -1), none, kUnknown},
      {english(0, 5, "world", -1), none, kUnknown},
      {edge(0, 2, "shi", -1, -1, CandidateSource::fallback), none, kUnknown},
      {edge(4, 5, "x", -1, -1, CandidateSource::fallback), none, none},
      {edge(0, 2, "是", -1, 0, CandidateSource::userOverlay), none, none},
      {edge(0, 2, "是", -1, 0, CandidateSource::english), none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lattice::wordID(c.e, goldenV1()), c.v1) << c.e.word;
    EXPECT_EQ(Lattice::wordID(c.e, goldenV2()), c.v2) << c.e.word;
  }
}

// The history picks both the row and the weight. A history word uses its own row times
// historyWeight, a clause start uses row 5 times sentenceStartWeight, and an unknown history adds
// nothing. The stored start pair of 你好 gives 0.5 × 0.5 = 0.25; 世界 has no start pair, so the row's
// backoff gives -1.5 × 0.5 = -0.75.
TEST(LatticeTermsTest, FirstTermFollowsTheHistory) {
  LatticeConfig noHistory;
  noHistory.historyWeight = 0.0;
  LatticeConfig noStart;
  noStart.sentenceStartWeight = 0.0;
  LatticeConfig doubled;
  doubled.historyWeight = 2.0;
  const LatticeConfig defaults;
  const std::optional<std::uint32_t> none;
  const struct {
    const char* name;
    // Passed in directly instead of being derived from an edge, so the term is tested apart from
    // wordID.
    std::optional<std::uint32_t> id;
    History history;
    const LatticeConfig& config;
    const WordAssociationModel& model;
    double expected;
  } cases[] = {
      {"no identifier", none, History::word(0), defaults, goldenV2(), 0.0},
      {"stored pair from the history word", 3u, History::word(0), defaults, goldenV2(), 1.5},
      {"weighted history", 3u, History::word(0), doubled, goldenV2(), 3.0},
      {"history weight 0", 3u, History::word(0), noHistory, goldenV2(), 0.0},
      {"backoff of the history row", 1u, History::word(3), defaults, goldenV2(), -2.0},
      {"unknown word after the history word", kUnknown, History::word(1), defaults, goldenV2(),
       -1.0},
      {"stored start pair", 0u, History::clauseStart(), defaults, goldenV2(), 0.25},
      {"start row backoff", 3u, History::clauseStart(), defaults, goldenV2(), -0.75},
      {"unknown word at the start", kUnknown, History::clauseStart(), defaults, goldenV2(), -0.75},
      {"start weight 0", 0u, History::clauseStart(), noStart, goldenV2(), 0.0},
      {"version 1 has no start row", 0u, History::clauseStart(), defaults, goldenV1(), 0.0},
      {"unknown history", 3u, History::unknown(), defaults, goldenV2(), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Lattice::firstTerm(c.id, c.history, c.config, c.model), c.expected) << c.name;
  }
}

TEST(LatticeTermsTest, EndTermNeedsAnIdentifierAndMoreThanOneKey) {
  LatticeConfig noEnd;
  noEnd.sentenceEndWeight = 0.0;
  const LatticeConfig defaults;
  const std::optional<std::uint32_t> none;
  const struct {
    const char* name;
    SpanEdge e;
    std::optional<std::uint32_t> id;
    const LatticeConfig& config;
    const WordAssociationModel& model;
    double expected;
  } cases[] = {
      {"stored end pair", edge(0, 4, "世界", -1), 3u, defaults, goldenV2(), 0.6},
      {"negative end pair", edge(0, 2, "好", -1), 2u, defaults, goldenV2(), -0.6},
      {"row backoff", edge(0, 2, "你", -1), 1u, defaults, goldenV2(), -0.6},
      {"one-key edge", edge(0, 1, "你", -1), 1u, defaults, goldenV2(), 0.0},
      {"no identifier", edge(0, 2, "是", -1), none, defaults, goldenV2(), 0.0},
      {"unknownWordID", edge(0, 2, "是", -1), kUnknown, defaults, goldenV2(), 0.0},
      {"end weight 0", edge(0, 4, "世界", -1), 3u, noEnd, goldenV2(), 0.0},
      {"version 1", edge(0, 4, "世界", -1), 3u, defaults, goldenV1(), 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Lattice::endTerm(c.e, c.id, c.config, c.model), c.expected) << c.name;
  }
}

// Each case ties on all keys before the one it names and, where it can, makes a later key point
// the other way. For the logFreq case, -1.0 + 0.5 over two keys and -2.0 + 1.5 over four both rank
// at -0.5. In the composed case the raw bytes would put e before f, but the composed é is U+00E9
// and comes after it.
TEST(EdgeOrderTest, ComparesRankThenFrequencyThenLengthThenComposedWord) {
  const LatticeConfig config;
  const struct {
    const char* name;
    SpanEdge first;
    SpanEdge second;
  } cases[] = {
      {"higher rank", edge(0, 2, "乙", -1.0), edge(0, 2, "中", -1.25, 9.0)},
      {"rank tie, higher logFreq", edge(0, 2, "乙", -1.0, 2.0), edge(0, 4, "中", -2.0, 1.0)},
      {"rank and logFreq tie, longer span", edge(0, 4, "乙乙", -2.0, 1.0),
       edge(2, 4, "中", -1.0, 1.0)},
      {"same length, word by scalars", edge(0, 2, "中", -1.0), edge(0, 2, "乙", -1.0)},
      {"ASCII before Han", edge(0, 2, "zz", -1.0), edge(0, 2, "中", -1.0)},
      {"composed before comparing", edge(0, 2, "f", -1.0), edge(0, 2, "e\xCC\x81", -1.0)},
      {"minus infinity above NaN", edge(0, 2, "乙", -kInf), edge(0, 2, "中", kNaN)},
      {"NaN ranks tie, logFreq decides", edge(0, 2, "乙", kNaN, 1.0), edge(0, 2, "中", kNaN, 0.0)},
      {"NaN logFreq below a number", edge(0, 2, "乙", -1.0, -kInf), edge(0, 2, "中", -1.0, kNaN)},
  };
  for (const auto& c : cases) {
    // Checking both directions tells a real decision from a tie, in which both calls return false.
    EXPECT_TRUE(Lattice::precedes(c.first, c.second, config)) << c.name;
    EXPECT_FALSE(Lattice::precedes(c.second, c.first, config)) << c.name;
  }
  // Canonically equivalent words tie, like identical ones.
  const SpanEdge composed = edge(0, 2, "\xC3\xA9", -1.0);
  const SpanEdge decomposed = edge(0, 2, "e\xCC\x81", -1.0);
  EXPECT_FALSE(Lattice::precedes(composed, decomposed, config));
  EXPECT_FALSE(Lattice::precedes(decomposed, composed, config));
  // An edge must not precede itself even when its numbers are NaN. Sorting needs a strict weak
  // ordering, and a plain < on NaN would make it tie with every number and break that.
  const SpanEdge nan = edge(0, 2, "中", kNaN, kNaN);
  EXPECT_FALSE(Lattice::precedes(nan, nan, config));
}

// The code is not a key of the edge order, so it can label edges that otherwise tie and show which
// of them ended up where.
std::vector<std::string> codes(const std::vector<SpanEdge>& edges) {
  std::vector<std::string> out;
  for (const SpanEdge& e : edges) out.push_back(e.code);
  return out;
}

TEST(EdgeOrderTest, SortGivesOneOrderForEveryIncomingOrderAndKeepsTwinsInPlace) {
  const LatticeConfig config;
  // Distinct in the order's keys except the twins a and b, which tie in all four.
  std::vector<SpanEdge> edges = {
      edge(0, 2, "中", kNaN, 1.0, CandidateSource::base, "n1"),
      edge(0, 2, "乙", kNaN, kNaN, CandidateSource::base, "n2"),
      edge(0, 2, "中", -kInf, 0.0, CandidateSource::base, "inf"),
      edge(0, 2, "中", -1.0, 0.0, CandidateSource::base, "a"),
      edge(0, 2, "中", -1.0, 0.0, CandidateSource::base, "b"),
      edge(0, 4, "中中", -2.0, 0.0, CandidateSource::base, "long"),
      edge(0, 2, "乙", -1.0, 0.0, CandidateSource::base, "y"),
  };
  // The first four all rank at -0.5. The long edge leads by length, then 中 comes before 乙 by word.
  // Minus infinity follows, and the NaN ranks come last, split by logFreq, where NaN again is
  // below a number.
  const std::vector<std::string> expected = {"long", "a", "b", "y", "inf", "n1", "n2"};
  std::vector<std::size_t> permutation(edges.size());
  // next_permutation reaches every order only when it starts from the ascending one.
  std::iota(permutation.begin(), permutation.end(), 0);
  int checked = 0;
  do {
    std::vector<SpanEdge> shuffled;
    for (const std::size_t i : permutation) shuffled.push_back(edges[i]);
    // Positions 3 and 4 in edges are the twins a and b. Whichever comes first in this permutation
    // must also come first after sorting.
    const bool aFirst = std::find(permutation.begin(), permutation.end(), 3) <
                        std::find(permutation.begin(), permutation.end(), 4);
    Lattice::sortEdges(shuffled, config);
    std::vector<std::string> want = expected;
    if (!aFirst) std::swap(want[1], want[2]);
    ASSERT_EQ(codes(shuffled), want);
    ++checked;
  } while (std::next_permutation(permutation.begin(), permutation.end()));
  // 7! orders. Adding an edge to the list changes this number and multiplies the running time.
  EXPECT_EQ(checked, 5040);
}

// Standard libraries commonly sort short ranges by insertion, which is stable by itself, so the
// seven edges above could hide an unstable sort. Two hundred edges are long enough to get past
// that.
TEST(EdgeOrderTest, LongListsSortStably) {
  const LatticeConfig config;
  // A fixed seed repeats the same number sequence in each run. The checks below hold for any list,
  // so they do not depend on which values are drawn.
  std::mt19937 random(7);
  std::vector<SpanEdge> edges;
  for (int i = 0; i < 200; ++i) {
    const int kind = static_cast<int>(random() % 8);
    // The values come from small sets so that ties are certain: five logProbs counting NaN, two
    // ends, two words and two logFreqs make at most 40 distinct keys for 200 edges.
    const double logProb = kind == 0 ? kNaN : -static_cast<double>(random() % 4) * 0.5;
    const std::int64_t end = 2 + 2 * static_cast<std::int64_t>(random() % 2);
    edges.push_back(edge(0, end, random() % 2 ? "中" : "乙", logProb,
                         static_cast<double>(random() % 2), CandidateSource::base,
                         std::to_string(i)));
  }
  Lattice::sortEdges(edges, config);
  for (std::size_t i = 1; i < edges.size(); ++i) {
    // Comparing neighbours is enough, because the order is transitive. If neither neighbour
    // precedes the other they tie, and the code, which holds the incoming index, must rise.
    ASSERT_FALSE(Lattice::precedes(edges[i], edges[i - 1], config)) << i;
    if (!Lattice::precedes(edges[i - 1], edges[i], config)) {
      ASSERT_LT(std::stoi(edges[i - 1].code), std::stoi(edges[i].code))
          << "ties keep their incoming order";
    }
  }
}

TEST(BestPathTest, NoPathGivesAnEmptyResult) {
  const LatticeConfig config;
  const History start = History::clauseStart();
  EXPECT_TRUE(Lattice::bestPath(0, EdgesByEnd(1), config, goldenV2(), start).empty());
  // A negative count must be turned away before it is used as an index; the lattice passed here
  // has a single, empty list.
  EXPECT_TRUE(Lattice::bestPath(-3, EdgesByEnd(1), config, goldenV2(), start).empty());
  // The last list is empty.
  EXPECT_TRUE(
      Lattice::bestPath(4, lattice(4, {edge(0, 2, "你", -1)}), config, goldenV2(), start).empty());
  // Nothing ends at 2, so the edge from 2 cannot be reached.
  EXPECT_TRUE(Lattice::bestPath(4, lattice(4, {edge(0, 1, "a", -1), edge(2, 4, "好", -1)}), config,
                                goldenV2(), start)
                  .empty());
  // The k-best search must also give an empty list here, not a list holding an empty path, since
  // bestScore and the NaN test below read an empty list as no path.
  EXPECT_TRUE(Lattice::kBestPaths(4, lattice(4, {edge(0, 1, "a", -1), edge(2, 4, "好", -1)}),
                                  config, goldenV2(), 3, start)
                  .empty());
}

TEST(BestPathTest, GoldenScoresOfSmallLattices) {
  const LatticeConfig defaults;
  // Every term the model feeds is switched off, but the English refund stays, because it comes
  // from englishLogPrior and not from these weights.
  LatticeConfig silent;  // no association terms: path scores are rank values and refunds
  silent.contextWeight = 0.0;
  silent.historyWeight = 0.0;
  silent.sentenceStartWeight = 0.0;
  silent.sentenceEndWeight = 0.0;
  // The split edges are there to lose. In the clause-start case 你好 brings -1.5 + 0.25 and then 1.5
  // into 世界, while 你 好 brings -3.0 - 0.25 + 0.25 and then the backoff of 好, which is 0.
  const std::vector<SpanEdge> sentence = {
      edge(0, 4, "你好", -3.0, 5.0), edge(0, 2, "你", -2.0, 6.0), edge(2, 4, "好", -2.0, 6.0),
      edge(4, 8, "世界", -4.0, 4.0), edge(4, 6, "是", -3.0),      edge(6, 8, "借", -3.0),
  };
  const struct {
    const char* name;
    std::int64_t nodeCount;
    std::vector<SpanEdge> edges;
    const LatticeConfig& config;
    History history;
    std::vector<std::string> path;
    double score;
  } cases[] = {
      // 你好 -1.5 + start 0.25; 世界 -2.5 + 1.5; end 0.6 × 1.0.
      {"transition and end term",
       8,
       sentence,
       defaults,
       History::clauseStart(),
       {"你好", "世界"},
       -1.65},
      // After 世界 the backoff of its row (-2.0) replaces the start pair.
      {"history word", 8, sentence, defaults, History::word(3), {"你好", "世界"}, -3.9},
      {"unknown history", 8, sentence, defaults, History::unknown(), {"你好", "世界"}, -1.9},
      {"rank values alone", 8, sentence, silent, History::clauseStart(), {"你好", "世界"}, -4.0},
      // One edge across the clause: its rank value, first term and end term.
      {"single edge",
       4,
       {edge(0, 4, "世界", -3.0)},
       defaults,
       History::clauseStart(),
       {"世界"},
       -1.5 - 0.75 + 0.6},
      // hello -4 - 0.75 (start backoff); world is unknown (its own backoff is 0), +2 refund.
      {"english refund",
       10,
       {english(0, 5, "hello", -6.0), english(5, 10, "world", -6.0)},
       defaults,
       History::clauseStart(),
       {"hello", "world"},
       -6.75},
      // No refund after a Chinese word; the unknown English word's end term is 0.
      {"no refund after Chinese",
       7,
       {edge(0, 2, "你", -2.0), english(2, 7, "world", -6.0)},
       defaults,
       History::clauseStart(),
       {"你", "world"},
       -1.5 - 0.25 - 1.0 - 4.0},
      // The one-key edge of an odd key: no identifier, so no transition and no end term.
      {"odd trailing key",
       3,
       {edge(0, 2, "你", -2.0), edge(2, 3, "x", -10.0, -1.0, CandidateSource::fallback)},
       defaults,
       History::clauseStart(),
       {"你", "x"},
       -1.5 - 0.25 - 10.0},
      // An unknown overlay word has no identifier: no transition on either side.
      {"unknown overlay word",
       6,
       {edge(0, 2, "你", -2.0), edge(2, 4, "是", -2.0, 0, CandidateSource::userOverlay),
        edge(4, 6, "好", -2.0)},
       defaults,
       History::clauseStart(),
       {"你", "是", "好"},
       -4.5 - 0.25 - 0.6},
      // An unknown base word gets unknownWordID: into it the backoff of 你 (-1.0),
      // out of it and its end term 0.
      {"unknown base word",
       6,
       {edge(0, 2, "你", -2.0), edge(2, 4, "是", -2.0), edge(4, 6, "好", -2.0)},
       defaults,
       History::clauseStart(),
       {"你", "是", "好"},
       -4.5 - 0.25 - 1.0 - 0.6},
  };
  for (const auto& c : cases) {
    const EdgesByEnd byEnd = lattice(c.nodeCount, c.edges);
    EXPECT_EQ(words(Lattice::bestPath(c.nodeCount, byEnd, c.config, goldenV2(), c.history)), c.path)
        << c.name;
    // The path and the score come from two different searches, so each row also ties bestPath to
    // the score that kBestPaths reports.
    EXPECT_DOUBLE_EQ(bestScore(c.nodeCount, byEnd, c.config, goldenV2(), c.history), c.score)
        << c.name;
  }
}

TEST(BestPathTest, TheAssociationCanOverturnTheRankValues) {
  // By rank values alone 你 好 世界 (-5.0) beats 你好 世界 (-6.0); the stored
  // pair 你好 → 世界 (1.5) turns it round.
  const std::vector<SpanEdge> edges = {
      edge(0, 4, "你好", -5.0),
      edge(0, 2, "你", -1.75),
      edge(2, 4, "好", -1.75),
      edge(4, 8, "世界", -4.0),
  };
  // With the start and end terms off, the pair values and backoffs between words are all that is
  // added to the rank values.
  LatticeConfig config;
  config.sentenceStartWeight = 0.0;
  config.sentenceEndWeight = 0.0;
  // Through 你 好: -1.25 - 1.25 + 0.25 (你 → 好) + 0 (backoff of 好) - 2.5 = -4.75.
  // Through 你好: -3.5 + 1.5 - 2.5 = -4.5.
  EXPECT_EQ(
      words(Lattice::bestPath(8, lattice(8, edges), config, goldenV2(), History::clauseStart())),
      (std::vector<std::string>{"你好", "世界"}));
  // The pair no longer counts, so the rank values decide and the split path wins.
  config.contextWeight = 0.0;
  EXPECT_EQ(
      words(Lattice::bestPath(8, lattice(8, edges), config, goldenV2(), History::clauseStart())),
      (std::vector<std::string>{"你", "好", "世界"}));
}

// The order settles ties in two places: between predecessors that give an edge the same score, and
// between final edges with the same total. Only the tied edges themselves are compared, not the
// paths behind them. In the final cases 甲 0.0 and 乙 -1.0 add up to -1.0, the same as 甲乙 at -2.5 +
// 1.5.
TEST(BestPathTest, TiesGoToTheEarlierEdgeInTheEdgeOrder) {
  // A model without words adds no terms, so the totals are plain sums of rank values and the ties
  // are exact.
  const WordAssociationModel empty;
  const LatticeConfig config;
  const History start = History::clauseStart();
  const struct {
    const char* name;
    std::vector<SpanEdge> edges;
    std::vector<std::string> expectedCodes;
  } cases[] = {
      // Two predecessors give 丙 the same candidate; 甲 has the higher logFreq.
      {"predecessor by logFreq",
       {edge(0, 2, "乙", -1, 1, CandidateSource::base, "y"),
        edge(0, 2, "甲", -1, 2, CandidateSource::base, "j"),
        edge(2, 4, "丙", -1, 0, CandidateSource::base, "b")},
       {"j", "b"}},
      // Same keys, so the word decides: 丙 (U+4E19) before 乙 (U+4E59).
      {"predecessor by word",
       {edge(0, 2, "乙", -1, 1, CandidateSource::base, "y"),
        edge(0, 2, "丙", -1, 1, CandidateSource::base, "b"),
        edge(2, 4, "甲", -1, 0, CandidateSource::base, "j")},
       {"b", "j"}},
      // Equal in every key: the incoming order stands.
      {"twins keep their order",
       {edge(0, 2, "乙", -1, 1, CandidateSource::base, "first"),
        edge(0, 2, "乙", -1, 1, CandidateSource::base, "second"),
        edge(2, 4, "甲", -1, 0, CandidateSource::base, "j")},
       {"first", "j"}},
      // Final totals tie at -1.0; ranks and logFreqs tie, the longer edge wins.
      {"final by length",
       {edge(0, 2, "甲", -0.5, 0, CandidateSource::base, "j"),
        edge(2, 4, "乙", -1.5, 0, CandidateSource::base, "y"),
        edge(0, 4, "甲乙", -2.5, 0, CandidateSource::base, "jy")},
       {"jy"}},
      {"final by logFreq",
       {edge(0, 2, "甲", -0.5, 0, CandidateSource::base, "j"),
        edge(2, 4, "乙", -1.5, 1, CandidateSource::base, "y"),
        edge(0, 4, "甲乙", -2.5, 0, CandidateSource::base, "jy")},
       {"j", "y"}},
  };
  for (const auto& c : cases) {
    // Reversing the input shows that the winner comes from the edge order and not from which edge
    // was seen first.
    for (const bool reversed : {false, true}) {
      std::vector<SpanEdge> edges = c.edges;
      if (reversed) std::reverse(edges.begin(), edges.end());
      const auto path = Lattice::bestPath(4, lattice(4, edges), config, empty, start);
      const auto best = Lattice::kBestPaths(4, lattice(4, edges), config, empty, 1, start);
      ASSERT_EQ(best.size(), 1u) << c.name;
      EXPECT_EQ(best.front().path, path) << c.name;
      // Twins have no key left to tell them apart, so this is the one case where reversing the
      // input must change the winner.
      if (reversed && std::string(c.name) == "twins keep their order") {
        EXPECT_EQ(codes(path), (std::vector<std::string>{"second", "j"})) << c.name;
      } else {
        EXPECT_EQ(codes(path), c.expectedCodes) << c.name << (reversed ? " (reversed)" : "");
      }
    }
  }
}

// NaN makes every comparison false, so a search that keeps its first candidate until a better one
// appears could hold on to a NaN path. Each case therefore runs through every incoming order of
// its edges. In the last case each edge is a number or an infinity, but +inf plus -inf is NaN, so
// no path remains.
TEST(BestPathTest, NaNAndInfiniteScoresNeverWin) {
  const LatticeConfig config;
  const WordAssociationModel& model = goldenV2();
  const History start = History::clauseStart();
  const struct {
    const char* name;
    std::vector<SpanEdge> edges;
    std::vector<std::string> expected;
  } cases[] = {
      {"NaN first edge",
       {edge(0, 2, "你", kNaN), edge(0, 2, "好", -5), edge(2, 4, "世", -1)},
       {"好", "世"}},
      {"NaN middle edge",
       {edge(0, 2, "你", -1), edge(2, 4, "好", kNaN), edge(2, 4, "世", -9), edge(4, 6, "界", -1)},
       {"你", "世", "界"}},
      {"NaN final edge",
       {edge(0, 4, "你好", kNaN), edge(0, 2, "你", -9), edge(2, 4, "好", -9)},
       {"你", "好"}},
      {"minus infinity edge",
       {edge(0, 4, "你好", -kInf), edge(0, 2, "你", -9), edge(2, 4, "好", -9)},
       {"你", "好"}},
      {"every final edge NaN",
       {edge(0, 2, "你", -1), edge(2, 4, "好", kNaN), edge(0, 4, "你好", kNaN)},
       {}},
      {"plus infinity plus minus infinity", {edge(0, 2, "你", kInf), edge(2, 4, "好", -kInf)}, {}},
  };
  for (const auto& c : cases) {
    std::vector<SpanEdge> edges = c.edges;
    // Sorted by word so that next_permutation starts from the first order. The words differ within
    // each case, and the scores could not serve as the key because some are NaN.
    std::sort(edges.begin(), edges.end(),
              [](const SpanEdge& a, const SpanEdge& b) { return a.word < b.word; });
    do {
      std::int64_t nodeCount = 0;
      // The clause ends at the furthest edge end, 4 or 6 here, so the table needs no separate
      // count.
      for (const SpanEdge& e : edges) nodeCount = std::max(nodeCount, e.end);
      const EdgesByEnd byEnd = lattice(nodeCount, edges);
      EXPECT_EQ(words(Lattice::bestPath(nodeCount, byEnd, config, model, start)), c.expected)
          << c.name;
      // No case has more than two complete paths, so asking for four leaves room for a NaN path to
      // show up if one were kept.
      const auto best = Lattice::kBestPaths(nodeCount, byEnd, config, model, 4, start);
      if (c.expected.empty()) {
        EXPECT_TRUE(best.empty()) << c.name;
      } else {
        ASSERT_FALSE(best.empty()) << c.name;
        EXPECT_EQ(words(best.front().path), c.expected) << c.name;
        // Only NaN is ruled out. A path through the minus infinity edge may still be listed behind
        // the finite one.
        for (const auto& result : best) EXPECT_FALSE(std::isnan(result.score)) << c.name;
      }
    } while (std::next_permutation(
        edges.begin(), edges.end(),
        [](const SpanEdge& a, const SpanEdge& b) { return a.word < b.word; }));
  }
}

}  // namespace
}  // namespace brevanto
