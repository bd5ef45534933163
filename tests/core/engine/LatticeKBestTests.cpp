/*
 * Tests Lattice::kBestPaths, which returns the best paths through a lattice of word edges, one for
 * each distinct text. Small hand-made lattices pin scores, tie order, text merging and the
 * handling of single keys and English words. Random lattices are then compared with three
 * references: bestPath for a limit of one, a plain rewrite of the search that reproduces ties, and
 * an enumeration of every path that checks scores without fixing the order of ties. The
 * association models are built once and shared by the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "tests/core/engine/LatticeTestSupport.h"

namespace brevanto {
namespace {

using latticetest::edge;
using latticetest::english;
using latticetest::lattice;
using History = ConversionContext::History;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Words 0 你好, 1 你, 2 好, 3 世界, 4 hello; row 5 starts sentences, 6 ends them.
AssociationSource source() {
  AssociationSource s;
  s.words = {"你好", "你", "好", "世界", "hello"};
  // An entry holds the previous row, the next id and the score: {0, 3, 1.5} gives 世界 after 你好 a
  // score of 1.5.
  s.pairs = {{0, 3, 1.5}, {1, 2, 0.25}, {5, 0, 0.5}, {5, 1, -0.5},
             {3, 6, 1.0}, {2, 6, -1.0}, {4, 4, 0.5}};
  s.backoffs = {-0.5, -1.0, 0.75, -2.0, 0.0, -1.5};  // 好 backs off above 0
  return s;
}

// The second list holds the six distinct pair scores of source() in ascending order, so a new
// score there belongs here too.
const WordAssociationModel& modelV2() {
  static const WordAssociationModel model =
      latticetest::modelV2(source(), {-1.0f, -0.5f, 0.25f, 0.5f, 1.0f, 1.5f});
  return model;
}

const WordAssociationModel& modelV1() {
  static const WordAssociationModel model = latticetest::modelV1(source());
  return model;
}

// Version 1 used in place over its bytes.
const WordAssociationModel& modelV1InPlace() {
  static const WordAssociationModel model =
      WordAssociationModel::loadCompact(MappedBytes(platform::SharedBytes::fromVector(
          writeAssociationV1(latticetest::withoutBoundaries(source())))));
  return model;
}

const WordAssociationModel& modelOfRound(int round) {
  switch (round % 3) {
    case 0:
      return modelV2();
    case 1:
      return modelV1();
    default:
      return modelV1InPlace();
  }
}

// Clears the weights for context, history and sentence edges, so that a path of Chinese words
// scores just the sum of its edges' rank values. The length bonus stays: in these tests it adds
// 0.5 to a two-key edge and 1.5 to a four-key edge.
LatticeConfig silentConfig() {
  LatticeConfig config;
  config.contextWeight = 0.0;
  config.historyWeight = 0.0;
  config.sentenceStartWeight = 0.0;
  config.sentenceEndWeight = 0.0;
  return config;
}

std::vector<std::string> texts(const std::vector<Lattice::ScoredPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.text);
  return out;
}

std::vector<std::string> words(const std::vector<SpanEdge>& path) {
  std::vector<std::string> out;
  for (const SpanEdge& e : path) out.push_back(e.word);
  return out;
}

// The smallest limit matters because a negative number converted to an unsigned size becomes huge,
// so the limit has to be tested before any such conversion. A lattice with no keys gives nothing
// either.
TEST(KBestPathsTest, LimitBelowOneGivesNothing) {
  const EdgesByEnd byEnd = lattice(2, {edge(0, 2, "你", -1.0)});
  for (const std::int64_t limit :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_TRUE(
        Lattice::kBestPaths(2, byEnd, LatticeConfig(), modelV2(), limit, History::clauseStart())
            .empty());
  }
  EXPECT_TRUE(
      Lattice::kBestPaths(0, EdgesByEnd(1), LatticeConfig(), modelV2(), 3, History::clauseStart())
          .empty());
}

TEST(KBestPathsTest, GoldenAlternativesWithScoresAndMergedTexts) {
  const std::vector<SpanEdge> edges = {
      edge(0, 4, "你好", -3.0, 5.0), edge(0, 2, "你", -2.0, 6.0), edge(2, 4, "好", -2.0, 6.0),
      edge(4, 8, "世界", -4.0, 4.0), edge(4, 6, "是", -3.0),      edge(6, 8, "借", -3.0),
  };
  const auto results = Lattice::kBestPaths(8, lattice(8, edges), LatticeConfig(), modelV2(), 5,
                                           History::clauseStart());
  // 你 好 世界 spells the first text too (-4.9) and merges into it.
  ASSERT_EQ(results.size(), 2u);
  // The edges allow four paths but only two texts, so five requested results come back as two. The
  // winner adds up as 你好 -3.0 + 1.5, 世界 -4.0 + 1.5, the sentence start 0.5 * 0.5, the pair 1.5 and
  // the sentence end 0.6 * 1.0, which is -1.65.
  EXPECT_EQ(results[0].text, "你好世界");
  EXPECT_DOUBLE_EQ(results[0].score, -1.65);
  EXPECT_EQ(words(results[0].path), (std::vector<std::string>{"你好", "世界"}));
  // 你好 → 是 takes the backoff of 你好 (-0.5); 是 → 借 starts from unknownWordID (0).
  EXPECT_EQ(results[1].text, "你好是借");
  EXPECT_DOUBLE_EQ(results[1].score, -1.25 - 0.5 - 2.5 - 2.5);
  EXPECT_EQ(words(results[1].path), (std::vector<std::string>{"你好", "是", "借"}));
}

TEST(KBestPathsTest, SameTextKeepsOnlyTheBetterSegmentation) {
  const struct {
    double wordLogProb;
    std::vector<std::string> expectedPath;
    double expectedScore;
  } cases[] = {
      {-4.0, {"你", "好"}, -1.0},  // 你好 ranks -2.5, the two characters -1.0
      {-2.0, {"你好"}, -0.5},
  };
  // Both segmentations spell 你好, so one result has to remain. The characters give (-1.0 + 0.5)
  // twice, or -1.0; the word gives -4.0 + 1.5 = -2.5 and loses, or -2.0 + 1.5 = -0.5 and wins.
  for (const auto& c : cases) {
    const EdgesByEnd byEnd = lattice(
        4, {edge(0, 4, "你好", c.wordLogProb), edge(0, 2, "你", -1.0), edge(2, 4, "好", -1.0)});
    const auto results =
        Lattice::kBestPaths(4, byEnd, silentConfig(), modelV2(), 3, History::clauseStart());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "你好");
    EXPECT_EQ(words(results[0].path), c.expectedPath);
    EXPECT_DOUBLE_EQ(results[0].score, c.expectedScore);
  }
}

TEST(KBestPathsTest, EqualScoredDuplicatesKeepTheEarlierPredecessor) {
  // 你好 and 你 好 both reach 世界 with -1.0 and the same text; the one earlier
  // in the edge order at offset 4 stays (the longer edge, unless 好 has the
  // higher logFreq).
  const struct {
    double logFreqOfHao;
    std::vector<std::string> expected;
  } cases[] = {
      {0.0, {"你好", "世界"}},
      {1.0, {"你", "好", "世界"}},
  };
  for (const auto& c : cases) {
    const EdgesByEnd byEnd =
        lattice(8, {edge(0, 4, "你好", -2.5), edge(0, 2, "你", -0.5),
                    edge(2, 4, "好", -1.5, c.logFreqOfHao), edge(4, 8, "世界", -1.5)});
    // Limit 1 and limit 3 have to settle the tie alike. With limit 1 the later path meets a list
    // that is already full, with limit 3 it meets an entry with the same text, and both ways must
    // keep the earlier one.
    for (const std::int64_t limit : {1, 3}) {
      const auto results =
          Lattice::kBestPaths(8, byEnd, silentConfig(), modelV2(), limit, History::clauseStart());
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(words(results[0].path), c.expected) << limit;
      EXPECT_DOUBLE_EQ(results[0].score, -1.0);
    }
  }
}

// The space belongs to the joined text and not to any edge, so the words of the path stay hello
// and world. It appears between two English words only, not where one meets a Chinese word.
TEST(KBestPathsTest, AdjacentEnglishWordsAreSpacedInTheTextOnly) {
  const EdgesByEnd byEnd = lattice(14, {edge(0, 2, "你", -1.0), english(2, 7, "hello", -1.0),
                                        english(7, 12, "world", -1.0), edge(12, 14, "好", -1.0)});
  const auto results =
      Lattice::kBestPaths(14, byEnd, LatticeConfig(), modelV2(), 2, History::clauseStart());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "你hello world好");
  EXPECT_EQ(words(results[0].path), (std::vector<std::string>{"你", "hello", "world", "好"}));
  EXPECT_DOUBLE_EQ(results[0].score, latticetest::pathScore(results[0].path, LatticeConfig(),
                                                            modelV2(), History::clauseStart()));
}

TEST(KBestPathsTest, OddTrailingKeyEndsEveryPathButStaysOutOfTheText) {
  const SpanEdge odd = edge(2, 3, "x", -1.0, -1.0, CandidateSource::fallback);
  const EdgesByEnd byEnd = lattice(3, {edge(0, 2, "你", -1.0), edge(0, 2, "好", -2.0), odd});
  const auto results =
      Lattice::kBestPaths(3, byEnd, LatticeConfig(), modelV2(), 5, History::clauseStart());
  EXPECT_EQ(texts(results), (std::vector<std::string>{"你", "好"}));
  for (const auto& r : results) EXPECT_EQ(r.path.back(), odd);

  // A clause of one key: one path, with an empty text.
  const auto single =
      Lattice::kBestPaths(1, lattice(1, {edge(0, 1, "x", -1.0, -1.0, CandidateSource::fallback)}),
                          LatticeConfig(), modelV2(), 5, History::clauseStart());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, "");
  // A one-key edge gets no length bonus, so the score is its log probability unchanged.
  EXPECT_DOUBLE_EQ(single[0].score, -1.0);
}

TEST(KBestPathsTest, EqualScoresComeOutInCreationOrder) {
  // Every path scores -1.0. The final list in edge order is 丙 (logFreq 1),
  // 戊己 (longer), 丁; the hypotheses of 丙 and 丁 follow 甲 before 乙.
  const EdgesByEnd byEnd = lattice(4, {
                                          edge(0, 2, "乙", -0.5, -1.0),
                                          edge(0, 2, "甲", -0.5, 0.0),
                                          edge(2, 4, "丁", -1.5, 0.0),
                                          edge(0, 4, "戊己", -2.5, 0.0),
                                          edge(2, 4, "丙", -1.5, 1.0),
                                      });
  // The empty model knows none of these words, so the default context weights have nothing to add.
  // Each path then sums to -1.0, for example 甲丙 as (-0.5 + 0.5) + (-1.5 + 0.5).
  const WordAssociationModel empty;
  const auto all =
      Lattice::kBestPaths(4, byEnd, LatticeConfig(), empty, 10, History::clauseStart());
  EXPECT_EQ(texts(all), (std::vector<std::string>{"甲丙", "乙丙", "戊己", "甲丁", "乙丁"}));
  for (const auto& r : all) EXPECT_DOUBLE_EQ(r.score, -1.0);
  const auto three =
      Lattice::kBestPaths(4, byEnd, LatticeConfig(), empty, 3, History::clauseStart());
  // A smaller limit has to give the first entries of the longer list, in the same order, even when
  // every score ties.
  EXPECT_EQ(texts(three), (std::vector<std::string>{"甲丙", "乙丙", "戊己"}));
}

// The five paths spell four texts, since 你好 is reachable as one edge and as two. With the largest
// possible limit, the search cannot reserve room for as many entries as were asked for.
TEST(KBestPathsTest, HugeLimitReturnsEveryText) {
  const EdgesByEnd byEnd =
      lattice(4, {edge(0, 2, "你", -1.0), edge(0, 2, "好", -1.5), edge(2, 4, "好", -1.0),
                  edge(2, 4, "你", -1.25), edge(0, 4, "你好", -2.0)});
  const auto results =
      Lattice::kBestPaths(4, byEnd, LatticeConfig(), modelV2(),
                          std::numeric_limits<std::int64_t>::max(), History::clauseStart());
  const std::vector<std::string> all = texts(results);
  const std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(distinct, (std::set<std::string>{"你好", "你你", "好好", "好你"}));
}

// ---- randomized cross-checks ----

struct RandomLattice {
  std::int64_t nodeCount = 0;
  EdgesByEnd byEnd;
  History history;
};

// Builds 1 to maxNodes nodes with up to maxPerEnd edges ending at each, plus one extra at the last
// node so that it has at least one. Earlier nodes may have none, so some lattices have no complete
// path; callers have to expect empty results.
RandomLattice randomLattice(std::mt19937& random, bool nonFinite, std::size_t maxNodes = 7,
                            std::size_t maxPerEnd = 3) {
  static const char* const vocabulary[] = {"你", "好", "你好", "世界", "hello", "world", "是", "x"};
  static const CandidateSource sources[] = {
      CandidateSource::base,     CandidateSource::base,        CandidateSource::userOverlay,
      CandidateSource::fallback, CandidateSource::englishWord, CandidateSource::englishWord};
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  RandomLattice out;
  out.nodeCount = 1 + static_cast<std::int64_t>(pick(maxNodes));
  out.byEnd.assign(static_cast<std::size_t>(out.nodeCount) + 1, {});
  for (std::int64_t c = 1; c <= out.nodeCount; ++c) {
    const std::size_t count = pick(maxPerEnd + 1) + (c == out.nodeCount ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      // The span is 1 to 3 keys but no more than c, so an edge cannot start before node 0.
      const std::int64_t span =
          1 +
          static_cast<std::int64_t>(pick(static_cast<std::size_t>(std::min<std::int64_t>(c, 3))));
      // Log probabilities are steps of 0.25 from 0 down to -2. Doubles hold such values and their
      // sums exactly, and the small range makes equal scores frequent, which the tie checks need.
      double logProb = -0.25 * static_cast<double>(pick(9));
      double logFreq = static_cast<double>(pick(3));
      if (nonFinite) {
        const std::size_t roll = pick(10);
        if (roll == 0) logProb = kNaN;
        if (roll == 1) logProb = -kInf;
        if (roll == 2) logFreq = kNaN;
      }
      // The code "c" plus i differs between edges that end at the same node, so two edges with the
      // same span and word can still be told apart.
      out.byEnd[static_cast<std::size_t>(c)].push_back(
          edge(c - span, c, vocabulary[pick(std::size(vocabulary))], logProb, logFreq,
               sources[pick(std::size(sources))], "c" + std::to_string(i)));
    }
  }
  // Values 2 to 6 become word ids 0 to 4, the five words of source().
  const std::size_t h = pick(7);
  out.history = h == 0   ? History::unknown()
                : h == 1 ? History::clauseStart()
                         : History::word(static_cast<std::uint32_t>(h - 2));
  return out;
}

// Which edges a path takes (SpanEdge equality fails on a NaN field).
std::vector<std::string> identities(const std::vector<SpanEdge>& path) {
  std::vector<std::string> out;
  for (const SpanEdge& e : path) {
    out.push_back(std::to_string(e.start) + "-" + std::to_string(e.end) + " " + e.word + " " +
                  e.code);
  }
  return out;
}

TEST(KBestPathsTest, LimitOneFindsTheBestPathWithItsTies) {
  std::mt19937 random(20240611);
  const LatticeConfig config;
  int compared = 0;
  // Odd rounds mix in NaN and negative infinity. Dividing by 2 gives an even round and the odd one
  // after it the same model.
  for (int round = 0; round < 4000; ++round) {
    const RandomLattice l = randomLattice(random, round % 2 == 1);
    const WordAssociationModel& model = modelOfRound(round / 2);
    const auto path = Lattice::bestPath(l.nodeCount, l.byEnd, config, model, l.history);
    const auto best = Lattice::kBestPaths(l.nodeCount, l.byEnd, config, model, 1, l.history);
    // Where bestPath finds nothing, the k-best search has to find nothing too. The count checked
    // after the loop makes sure that such rounds do not use up the whole test.
    if (path.empty()) {
      ASSERT_TRUE(best.empty()) << "round " << round;
      continue;
    }
    ASSERT_EQ(best.size(), 1u) << "round " << round;
    ASSERT_EQ(identities(best[0].path), identities(path)) << "round " << round;
    ASSERT_FALSE(std::isnan(best[0].score)) << "round " << round;
    ASSERT_EQ(best[0].text, latticetest::pathText(path)) << "round " << round;
    ++compared;
  }
  EXPECT_GT(compared, 1500);
}

// The k-best search step by step as defined, with no shortcuts: every
// hypothesis is scored and texted, every predecessor visited in the edge order.
std::vector<Lattice::ScoredPath> literalKBest(std::int64_t nodeCount, const EdgesByEnd& byEnd,
                                              const LatticeConfig& config,
                                              const WordAssociationModel& model, std::int64_t limit,
                                              const History& history) {
  // One way to reach an edge. previousIndex is the position of the edge before it in the sorted
  // list at this edge's start, and previousRank is the entry in that edge's own list; both are -1
  // for an edge that starts at node 0.
  struct Hypothesis {
    double score;
    std::string text;
    std::int64_t previousIndex;
    std::int64_t previousRank;
  };
  if (limit < 1 || nodeCount < 1) return {};
  const auto cap = static_cast<std::size_t>(limit);
  EdgesByEnd sorted = byEnd;
  // ids and lists run parallel to sorted, so one pair of node and index addresses an edge, its
  // word id and its hypotheses. The edges must be sorted before the ids are taken.
  std::vector<std::vector<std::optional<std::uint32_t>>> ids(sorted.size());
  std::vector<std::vector<std::vector<Hypothesis>>> lists(sorted.size());
  for (std::size_t c = 0; c < sorted.size(); ++c) {
    Lattice::sortEdges(sorted[c], config);
    for (const SpanEdge& e : sorted[c]) ids[c].push_back(Lattice::wordID(e, model));
    lists[c].resize(sorted[c].size());
  }
  const auto english = [](const SpanEdge& e) { return e.source == CandidateSource::englishWord; };
  // Nodes are handled in ascending order. An edge starts before it ends, so the lists at its start
  // are final and the ranks stored as back links stay valid.
  for (std::size_t c = 1; c < sorted.size(); ++c) {
    for (std::size_t qi = 0; qi < sorted[c].size(); ++qi) {
      const SpanEdge& q = sorted[c][qi];
      const bool oneKey = q.end - q.start == 1;
      const double rank = Lattice::rankValue(q, config);
      auto& list = lists[c][qi];
      if (q.start == 0) {
        list.push_back({rank + Lattice::firstTerm(ids[c][qi], history, config, model),
                        oneKey ? "" : q.word, -1, -1});
        continue;
      }
      const auto s = static_cast<std::size_t>(q.start);
      for (std::size_t pi = 0; pi < sorted[s].size(); ++pi) {
        const SpanEdge& p = sorted[s][pi];
        double extra = 0.0;
        if (ids[s][pi] && ids[c][qi])
          extra = config.contextWeight * model.transition(*ids[s][pi], *ids[c][qi]);
        // Two English words in a row gain the negated prior: with the default of -2.0 that is
        // +2.0.
        if (english(p) && english(q)) extra += -config.englishLogPrior;
        for (std::size_t hi = 0; hi < lists[s][pi].size(); ++hi) {
          const Hypothesis& h = lists[s][pi][hi];
          const double score = h.score + extra + rank;
          // A full list takes only a strictly better score, so on a tie the hypothesis created
          // first stays. Writing the test as a negated comparison also turns away NaN, which is
          // not greater than anything.
          if (list.size() >= cap && !(score > list.back().score)) continue;
          const std::string text =
              oneKey ? h.text : h.text + (english(p) && english(q) ? " " : "") + q.word;
          const auto same = std::find_if(list.begin(), list.end(),
                                         [&](const Hypothesis& x) { return x.text == text; });
          if (same != list.end()) {
            // The list keeps one entry per text. A strictly better score replaces the old entry,
            // which is erased first so that the new one can find its own place; an equal score
            // changes nothing.
            if (!(score > same->score)) continue;
            list.erase(same);
          }
          list.push_back(
              {score, text, static_cast<std::int64_t>(pi), static_cast<std::int64_t>(hi)});
          // Moves the new entry up past strictly lower scores only, so it settles behind its
          // equals. Adding -1 to the list -1, -2 puts it in the middle, and with a cap of 2 the -2
          // then drops out.
          for (std::size_t at = list.size() - 1; at > 0 && list[at - 1].score < list[at].score;
               --at) {
            std::swap(list[at - 1], list[at]);
          }
          if (list.size() > cap) list.pop_back();
        }
      }
    }
  }
  struct Endpoint {
    double score;
    std::size_t index;
    std::size_t rank;
  };
  std::vector<Endpoint> endpoints;
  const auto n = static_cast<std::size_t>(nodeCount);
  for (std::size_t qi = 0; qi < sorted[n].size(); ++qi) {
    // The end term depends on the last edge alone, so it shifts all hypotheses of that edge
    // equally and leaves their order as it was.
    const double end = Lattice::endTerm(sorted[n][qi], ids[n][qi], config, model);
    for (std::size_t hi = 0; hi < lists[n][qi].size(); ++hi)
      endpoints.push_back({lists[n][qi][hi].score + end, qi, hi});
  }
  // Stability is needed for ties: equal scores stay in edge order, and within an edge in list
  // order.
  std::stable_sort(endpoints.begin(), endpoints.end(),
                   [](const Endpoint& a, const Endpoint& b) { return a.score > b.score; });
  std::vector<Lattice::ScoredPath> out;
  std::set<std::string> seen;
  for (const Endpoint& e : endpoints) {
    if (out.size() >= cap) break;
    const std::string& text = lists[n][e.index][e.rank].text;
    // The lists are free of duplicates only within one edge. 你好 as one word and 你 followed by 好
    // end in different edges, so the same text can turn up again here; the first one seen has the
    // better score or wins the tie.
    if (!seen.insert(text).second) continue;
    Lattice::ScoredPath path{e.score, text, {}};
    std::size_t c = n;
    std::size_t index = e.index;
    std::size_t rank = e.rank;
    // Follows the back links from the last edge to the one starting at node 0, so the edges are
    // collected in reverse and turned round afterwards. The hypothesis has to be read before c,
    // index and rank are overwritten.
    for (;;) {
      const SpanEdge& edge = sorted[c][index];
      path.path.push_back(edge);
      if (edge.start == 0) break;
      const Hypothesis& h = lists[c][index][rank];
      c = static_cast<std::size_t>(edge.start);
      index = static_cast<std::size_t>(h.previousIndex);
      rank = static_cast<std::size_t>(h.previousRank);
    }
    std::reverse(path.path.begin(), path.path.end());
    out.push_back(std::move(path));
  }
  return out;
}

TEST(KBestPathsTest, MatchesTheStepByStepSearchIncludingTies) {
  std::mt19937 random(4242);
  const LatticeConfig config = latticetest::dyadicConfig();
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    // Every fourth round draws a larger lattice, up to 12 nodes with more edges per node, where
    // lists fill up and entries are pushed out more often.
    const RandomLattice l =
        round % 4 == 0 ? randomLattice(random, false, 12, 6) : randomLattice(random, false);
    const WordAssociationModel& model = modelOfRound(round);
    for (const std::int64_t limit : {1, 2, 3, 5, 8}) {
      const auto expected = literalKBest(l.nodeCount, l.byEnd, config, model, limit, l.history);
      // Compares whole results, so paths, texts, scores and the order of ties must all match. The
      // scores are compared without tolerance.
      ASSERT_EQ(Lattice::kBestPaths(l.nodeCount, l.byEnd, config, model, limit, l.history),
                expected)
          << "round " << round << " limit " << limit;
      if (!expected.empty()) ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
}

TEST(KBestPathsTest, AgreesWithEnumeratingEveryPath) {
  std::mt19937 random(99);
  const LatticeConfig config = latticetest::dyadicConfig();
  int nonEmpty = 0;
  for (int round = 0; round < 3000; ++round) {
    const RandomLattice l = randomLattice(random, false);
    const WordAssociationModel& model = modelOfRound(round);
    // The best score of every text any path spells.
    std::map<std::string, double> bestByText;
    // Visits every complete path and keeps the highest score per text. The number of paths grows
    // quickly with the size of the lattice, so this test stays with the default of at most 7
    // nodes.
    for (const auto& p : latticetest::allPaths(l.nodeCount, l.byEnd)) {
      const double score = latticetest::pathScore(p, config, model, l.history);
      const std::string text = latticetest::pathText(p);
      const auto found = bestByText.find(text);
      if (found == bestByText.end() || score > found->second) bestByText[text] = score;
    }
    std::vector<double> ranked;
    for (const auto& entry : bestByText) ranked.push_back(entry.second);
    // Sorting through reverse iterators puts the highest score first.
    std::sort(ranked.rbegin(), ranked.rend());

    for (const std::int64_t limit : {1, 2, 3, 5, 8, 1000}) {
      const auto results =
          Lattice::kBestPaths(l.nodeCount, l.byEnd, config, model, limit, l.history);
      const std::size_t expected =
          std::min<std::size_t>(ranked.size(), static_cast<std::size_t>(limit));
      ASSERT_EQ(results.size(), expected) << "round " << round << " limit " << limit;
      std::set<std::string> seen;
      for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        // Compares by score rank and not by text, because the enumeration does not say which of
        // two equally scored texts comes first. The checks below tie each text to its path and to
        // the best score that text can reach.
        ASSERT_EQ(r.score, ranked[i]) << "round " << round << " limit " << limit << " #" << i;
        ASSERT_TRUE(seen.insert(r.text).second) << "duplicate text, round " << round;
        ASSERT_EQ(r.text, latticetest::pathText(r.path)) << "round " << round;
        ASSERT_EQ(r.score, latticetest::pathScore(r.path, config, model, l.history))
            << "round " << round;
        ASSERT_EQ(r.score, bestByText.at(r.text)) << "round " << round;
        ASSERT_EQ(r.path.front().start, 0);
        ASSERT_EQ(r.path.back().end, l.nodeCount);
      }
    }
    if (!ranked.empty()) ++nonEmpty;
  }
  // Guards against a generator that yields mostly lattices without a complete path, for which the
  // loops above would have nothing to compare.
  EXPECT_GT(nonEmpty, 1000);
}

}  // namespace
}  // namespace brevanto
