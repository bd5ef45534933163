/*
 * Pins the exact edges that the engine builds between key positions, as words, scores, sources and
 * order, against the small fixture lexicon. Most tests build an engine, ask it or its internals
 * for the edges of one span or of a whole key sequence, and compare them with values computed from
 * the lexicon's logTotalCount. They move from one span's scores, through choosing the best few and
 * filling the lattice, to English words, keys without an ASCII value and single characters. Each
 * test makes its own engine, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineInternals.h"
#include "core/engine/Lattice.h"
#include "core/scheme/Characters.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto {
namespace {

using testing::fixtureEngine;
using testing::overlayOf;
using Source = CandidateSource;

// Natural logarithm of 10. It turns Zipf values, which are base-ten logarithms, into the natural
// logarithms that edge scores use.
constexpr double kLn10 = 2.302585092994046;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The keys are views, so the text passed in must outlive the returned vector. The callers here
// pass string literals or a string held by the test case.
std::vector<std::string_view> keysOf(std::string_view text) {
  return characters::split(text);
}

// Keeps the order of the edges, so comparing the result checks ranking as well as membership.
std::vector<std::string> words(const std::vector<SpanEdge>& edges) {
  std::vector<std::string> out;
  for (const SpanEdge& edge : edges) out.push_back(edge.word);
  return out;
}

// Zipf 9 means one occurrence per word of text, hence probability 1 and log 0. Zipf 6.0 gives ln
// 10 * -3, about -6.91.
double zipfLog(double zipf) {
  return kLn10 * (zipf - 9.0);
}

// Checks one span's edges before any sorting or limit, with boosts both for words the lexicon has
// and for words it lacks.
TEST(ConversionEngineEdges, SpanEdgesScoreBoostedAndOverlayOnlyWords) {
  const ConversionEngine engine = fixtureEngine();
  const double t = engine.lexicon().logTotalCount();
  // Overlay-only words follow the postings in ascending word order.
  const UserBoostOverlay overlay = overlayOf({{"ni", {{"甲", 0.25f}, {"泥", 1.5f}, {"乙", 0.5f}}}});
  // The list is in lexicon order, not score order: 泥 reaches 1.5 + 3.0 = 4.5 before t is
  // subtracted but stays behind 你. A boost is added to logProb only, so the logFreq of 泥 remains
  // 3.0. Words known only from the overlay have logFreq 0.0, and 乙 precedes 甲 although the table
  // names 甲 first.
  const std::vector<SpanEdge> expected = {
      {2, 4, "你", "ni", 5.0, 5.0 - t, Source::base},
      {2, 4, "泥", "ni", 3.0, (1.5 + 3.0) - t, Source::userOverlay},
      {2, 4, "尼", "ni", 3.0, 3.0 - t, Source::base},
      {2, 4, "乙", "ni", 0.0, 0.5 - t, Source::userOverlay},
      {2, 4, "甲", "ni", 0.0, 0.25 - t, Source::userOverlay},
  };
  EXPECT_EQ(EngineInternals::spanEdges(engine, 2, 4, "ni", overlay), expected);
  // A code with no postings and no boosts gives an empty list here. Placeholders are added later,
  // by buildEdges.
  EXPECT_TRUE(EngineInternals::spanEdges(engine, 0, 2, "qq", overlay).empty());
  // Without boosts for the key every posting is a base word.
  EXPECT_EQ(EngineInternals::spanEdges(engine, 0, 2, "hc", overlay),
            (std::vector<SpanEdge>{{0, 2, "好", "hc", 5.0, 5.0 - t, Source::base},
                                   {0, 2, "号", "hc", 3.0, 3.0 - t, Source::base}}));
}

TEST(ConversionEngineEdges, RecencyMixesTheCacheShareIntoCachedWords) {
  // 你 has 2.0 of a cache total of 4.0, a share of one half. With the weight of 0.1 this adds 0.05
  // to the word's probability.
  StringMap<double> cache{{"你", 2.0}};
  const ConversionEngine engine = fixtureEngine().withContext(
      ConversionContext(ConversionContext::History::clauseStart(), std::nullopt, cache, 4.0));
  const double t = engine.lexicon().logTotalCount();
  const std::vector<SpanEdge> edges = EngineInternals::spanEdges(engine, 0, 2, "ni", UserBoostOverlay::empty());
  ASSERT_EQ(edges.size(), 3U);
  const double s = 5.0 - t;
  // The exact comparison fixes the form of the computation: s plus a logarithm that becomes 0 when
  // there is nothing to mix in. The next check shows that this equals log(exp(s) + 0.05) up to
  // rounding.
  EXPECT_EQ(edges[0].logProb, s + std::log(1.0 + std::exp(-s) * 2.0 * 0.1 / 4.0));
  EXPECT_NEAR(edges[0].logProb, std::log(std::exp(s) + 0.1 * 2.0 / 4.0), 1e-12);
  EXPECT_EQ(edges[1].logProb, 3.0 - t);  // not cached

  // With weight 0 the added term is log(1) = 0, so the score must equal s exactly, even though the
  // context still holds the cached word.
  LatticeConfig off;
  off.cacheWeight = 0.0;
  const ConversionEngine uncached = fixtureEngine(off).withContext(
      ConversionContext(ConversionContext::History::clauseStart(), std::nullopt, cache, 4.0));
  EXPECT_EQ(EngineInternals::spanEdges(uncached, 0, 2, "ni", UserBoostOverlay::empty())[0].logProb, s);
}

// topSpanEdges has to agree with spanEdges followed by Lattice::sortEdges and a cut at the limit.
// The test first fixes small cases by hand and then compares the two routes.
TEST(ConversionEngineEdges, TopSpanEdgesKeepTheBestInTheEdgeOrder) {
  const ConversionEngine engine = fixtureEngine();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  // 泥 and 尼 tie in rank, logFreq and length, so the word decides.
  EXPECT_EQ(words(EngineInternals::topSpanEdges(engine, 0, 2, "ni", none, 2)),
            (std::vector<std::string>{"你", "尼"}));
  // Limits of zero and below act as a limit of 1, so a span that has words never loses all of
  // them.
  EXPECT_EQ(words(EngineInternals::topSpanEdges(engine, 0, 2, "ni", none, 0)), std::vector<std::string>{"你"});
  EXPECT_EQ(words(EngineInternals::topSpanEdges(engine, 0, 2, "ni", none, -3)), std::vector<std::string>{"你"});
  EXPECT_TRUE(EngineInternals::topSpanEdges(engine, 0, 2, "qq", none, 8).empty());

  // The bounded insertion gives what a full stable sort gives, NaN included
  // (a NaN score ranks below every number).
  const std::vector<UserBoostOverlay> overlays = {
      none,
      overlayOf({{"ni", {{"你", static_cast<float>(kNaN)}}}}),
      overlayOf({{"ni", {{"尼", 2.0f}, {"丁", 2.0f}, {"丙", 7.0f}}}}),
      overlayOf(
          {{"ni",
            {{"泥", -std::numeric_limits<float>::infinity()}, {"丁", static_cast<float>(kNaN)}}}}),
  };
  // The third overlay adds two words to the three postings, making five edges. Limits 1 to 6
  // therefore cover a cut at each place, an exact fit and a limit larger than the list.
  for (const UserBoostOverlay& overlay : overlays) {
    std::vector<SpanEdge> sorted = EngineInternals::spanEdges(engine, 0, 2, "ni", overlay);
    Lattice::sortEdges(sorted, engine.config());
    for (std::int64_t limit = 1; limit <= 6; ++limit) {
      const std::vector<SpanEdge> top = EngineInternals::topSpanEdges(engine, 0, 2, "ni", overlay, limit);
      // The limit is clamped to the list's size, as an iterator past the end would be undefined
      // behaviour. Only words are compared below, because a NaN score does not equal even itself.
      const std::vector<SpanEdge> prefix(
          sorted.begin(), sorted.begin() + std::min<std::int64_t>(limit, std::ssize(sorted)));
      ASSERT_EQ(words(top), words(prefix)) << "limit " << limit;
    }
  }
  // The NaN boost makes the score of 你 NaN, so the word with the highest lexicon value drops to
  // last place. It is still kept, since the limit of 8 leaves room for all three.
  EXPECT_EQ(words(EngineInternals::topSpanEdges(engine, 0, 2, "ni", overlays[1], 8)),
            (std::vector<std::string>{"尼", "泥", "你"}));
}

// Lists are indexed by the position where an edge ends, so five keys give six lists. List 0 stays
// empty because no edge ends before the first key.
TEST(ConversionEngineEdges, BuildEdgesExpandsOnlyReachedPositions) {
  const ConversionEngine engine = fixtureEngine();
  const double t = engine.lexicon().logTotalCount();
  const auto keys = keysOf("nihcw");
  const EdgesByEnd edges = engine.buildEdges(keys, UserBoostOverlay::empty(), 8);
  ASSERT_EQ(edges.size(), 6U);
  EXPECT_TRUE(edges[0].empty());
  // Lexicon codes take two keys per syllable, so from 0 the positions reached are 2 and 4. Nothing
  // ends at 1 or 3.
  EXPECT_TRUE(edges[1].empty());
  EXPECT_TRUE(edges[3].empty());
  EXPECT_EQ(words(edges[2]), (std::vector<std::string>{"你", "尼", "泥"}));
  // Added span by span: the four-key span from 0 first, then the pair from 2.
  EXPECT_EQ(words(edges[4]), (std::vector<std::string>{"你好", "泥号", "好", "号"}));
  // Index 2 is 好, the first edge of the pair "hc". It starts at 2, while the two words before it
  // span all four keys from 0.
  EXPECT_EQ(edges[4][2].start, 2);
  // The odd last key, always.
  EXPECT_EQ(edges[5], (std::vector<SpanEdge>{{4, 5, "w", "w", -1.0, -1.0 - t, Source::fallback}}));

  // Keys that are not views into one text convert alike.
  const std::string n = "n", i = "i", h = "h", c = "c", w = "w";
  // Each view points into a different string. An implementation that joined keys by taking the
  // memory between the first and last view would fail here.
  const std::vector<std::string_view> scattered = {n, i, h, c, w};
  EXPECT_EQ(engine.buildEdges(scattered, UserBoostOverlay::empty(), 8), edges);

  // The limit applies to each span, not to each end position: list 4 keeps one word from the span
  // 0 to 4 and one from the span 2 to 4.
  const EdgesByEnd capped = engine.buildEdges(keys, UserBoostOverlay::empty(), 1);
  EXPECT_EQ(words(capped[2]), std::vector<std::string>{"你"});
  EXPECT_EQ(words(capped[4]), (std::vector<std::string>{"你好", "好"}));

  // One syllable means two keys, so the four-key span is never looked up and 你好 and 泥号 disappear
  // from list 4.
  LatticeConfig shortSpans;
  shortSpans.maxSpanSyllables = 1;
  EXPECT_EQ(words(fixtureEngine(shortSpans).buildEdges(keys, UserBoostOverlay::empty(), 8)[4]),
            (std::vector<std::string>{"好", "号"}));
}

TEST(ConversionEngineEdges, PlaceholdersOnlyForSyllablesWithoutWords) {
  const ConversionEngine engine = fixtureEngine();
  const double t = engine.lexicon().logTotalCount();
  // These two checks guard the premise of the test: "ax" does not decode to a syllable, while "ba"
  // does and has no word in the fixture lexicon.
  ASSERT_FALSE(engine.decoder().decodeSyllable("ax").has_value());
  ASSERT_EQ(engine.decoder().decodeSyllable("ba"), "ba");

  // The placeholder for "ba" keeps position 2 reachable, which lets "ni" be expanded from there.
  // The final "i" in list 4 is the last key standing alone, an edge that appears for an even
  // number of keys too.
  const EdgesByEnd spelled = engine.buildEdges(keysOf("bani"), UserBoostOverlay::empty(), 8);
  EXPECT_EQ(spelled[2],
            (std::vector<SpanEdge>{{0, 2, "ba", "ba", -1.0, -1.0 - t, Source::fallback}}));
  // No word for the four keys: no placeholder for the long span.
  EXPECT_EQ(words(spelled[4]), (std::vector<std::string>{"你", "尼", "泥", "i"}));

  // Keys that do not decode stand for themselves, with the same placeholder score as a decoded
  // syllable. Only the front edge is checked, as the last key alone can end at the same position.
  const EdgesByEnd unspelled = engine.buildEdges(keysOf("ax"), UserBoostOverlay::empty(), 8);
  EXPECT_EQ(unspelled[2].front(), (SpanEdge{0, 2, "ax", "ax", -1.0, -1.0 - t, Source::fallback}));
}

// English list (Zipf values): he 6.0, hel 3.0, hell 4.0, hello 5.0, ll 3.0, lo 4.0.
constexpr std::string_view kEnglish =
    "he\the\tn\t6.0\n"
    "hel\thel\tn\t3.0\n"
    "hell\thell\tn\t4.0\n"
    "hello\thello\tn\t5.0\n"
    "ll\tll\tn\t3.0\n"
    "lo\tlo\tn\t4.0\n";

// Each case runs englishEdges from position 0 with its own minimum length and taught words. The
// results are expected in order of growing length.
TEST(ConversionEngineEdges, EnglishEdgesFromListAndTaughtWords) {
  struct Case {
    const char* name;
    std::int64_t minLetters;
    // Maps typed keys to words with their boosts. The keys are lower case, while the word carries
    // the casing to show.
    UserBoostOverlay::BoostTable taught;
    std::string keys;
    std::vector<std::pair<std::string, double>> expected;  // word, logProb
  };
  // Every expected score includes the same constant -2.0. A taught word outside the list gets a
  // Zipf value from its boost: 1.0 gives 4.5, hence -4.5 * ln 10 - 2.0, about -12.36. A listed
  // word keeps its list value and gains half its boost, so "Hello" with boost 2.0 gains 1.0.
  const std::vector<Case> cases = {
      {"list only",
       2,
       {},
       "hello",
       {{"he", zipfLog(6.0) - 2.0},
        {"hel", zipfLog(3.0) - 2.0},
        {"hell", zipfLog(4.0) - 2.0},
        {"hello", zipfLog(5.0) - 2.0}}},
      {"taught word outside the list",
       2,
       {{"hexo", {{"HeXo", 1.0f}}}},
       "hexo",
       {{"he", zipfLog(6.0) - 2.0}, {"HeXo", (4.5 - 9.0) * kLn10 - 2.0}}},
      {"taught Zipf capped at 5.5",
       2,
       {{"hexo", {{"hexo", 5.0f}}}},
       "hexo",
       {{"he", zipfLog(6.0) - 2.0}, {"hexo", (5.5 - 9.0) * kLn10 - 2.0}}},
      {"taught casing of a listed word",
       2,
       {{"hello", {{"Hello", 2.0f}}}},
       "hello",
       {{"he", zipfLog(6.0) - 2.0},
        {"hel", zipfLog(3.0) - 2.0},
        {"hell", zipfLog(4.0) - 2.0},
        {"Hello", zipfLog(5.0) + 0.5 * 2.0 - 2.0}}},
      // Below the minimum only the overlay is asked, so "hel" counts as unlisted.
      {"short spans from the overlay only",
       4,
       {{"hel", {{"Hel", 1.0f}}}},
       "hello",
       {{"Hel", (4.5 - 9.0) * kLn10 - 2.0},
        {"hell", zipfLog(4.0) - 2.0},
        {"hello", zipfLog(5.0) - 2.0}}},
      // Keys that spell whole syllables (he, wo de) were typed for Chinese.
      {"taught words never stand in for whole syllables",
       2,
       {{"he", {{"He", 1.0f}}}, {"wode", {{"wode", 3.0f}}}},
       "wode",
       {}},
      {"no overlay: the minimum holds",
       4,
       {},
       "hello",
       {{"hell", zipfLog(4.0) - 2.0}, {"hello", zipfLog(5.0) - 2.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatticeConfig config;
    config.englishMinLetters = c.minLetters;
    const ConversionEngine engine = fixtureEngine(config, testing::englishOf(kEnglish));
    const auto bytes = ConversionEngine::asciiBytes(keysOf(c.keys));
    // Only words starting at the first key are returned, which is why "ll" and "lo" from the list
    // are absent from the "hello" cases.
    const std::vector<SpanEdge> edges = engine.englishEdges(0, bytes, overlayOf(c.taught));
    // Has to stop the test on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(edges.size(), c.expected.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
      EXPECT_EQ(edges[i].word, c.expected[i].first);
      // Allows a few units of rounding, because the expected values may add their terms in another
      // order than the engine does.
      EXPECT_DOUBLE_EQ(edges[i].logProb, c.expected[i].second) << edges[i].word;
      EXPECT_EQ(edges[i].logFreq, 0.0);
      EXPECT_EQ(edges[i].source, Source::englishWord);
      // The code is what was typed, not the word: "HeXo" has the code "hexo". As the edges start
      // at 0, the end position is also the code's length.
      EXPECT_EQ(edges[i].code, c.keys.substr(0, static_cast<std::size_t>(edges[i].end)));
    }
  }
}

TEST(ConversionEngineEdges, EnglishEdgesInTheLattice) {
  const auto hasEnglish = [](const EdgesByEnd& edges) {
    for (const auto& list : edges) {
      for (const SpanEdge& edge : list) {
        if (edge.source == Source::englishWord) return true;
      }
    }
    return false;
  };
  // Returns start and word in order of end position. The local name hides testing::englishOf, so
  // the calls that build an English list need the qualifier.
  const auto englishOf = [](const EdgesByEnd& edges) {
    std::vector<std::pair<std::int64_t, std::string>> english;
    for (const auto& list : edges) {
      for (const SpanEdge& edge : list) {
        if (edge.source == Source::englishWord) english.emplace_back(edge.start, edge.word);
      }
    }
    return english;
  };
  using Starts = std::vector<std::pair<std::int64_t, std::string>>;
  const ConversionEngine engine = fixtureEngine(LatticeConfig(), testing::englishOf(kEnglish));
  // "ll" from 2 and "lo" from 3 would only cut "hell" after "he" and "hello"
  // after "hel", so they are dropped; in "helo" nothing longer covers "lo".
  EXPECT_EQ(englishOf(engine.buildEdges(keysOf("hello"), UserBoostOverlay::empty(), 8)),
            (Starts{{0, "he"}, {0, "hel"}, {0, "hell"}, {0, "hello"}}));
  EXPECT_EQ(englishOf(engine.buildEdges(keysOf("helo"), UserBoostOverlay::empty(), 8)),
            (Starts{{0, "he"}, {0, "hel"}, {2, "lo"}}));

  const auto keys = keysOf("hello");
  // A prior of minus infinity switches English edges off altogether, for listed and taught words
  // alike.
  LatticeConfig off;
  off.englishLogPrior = -std::numeric_limits<double>::infinity();
  EXPECT_FALSE(hasEnglish(fixtureEngine(off, testing::englishOf(kEnglish))
                              .buildEdges(keys, overlayOf({{"hello", {{"Hello", 1.0f}}}}), 8)));
  // An empty list with taught words still makes English edges.
  EXPECT_TRUE(
      hasEnglish(fixtureEngine().buildEdges(keys, overlayOf({{"hello", {{"Hello", 1.0f}}}}), 8)));
}

TEST(ConversionEngineEdges, KeysWithoutAsciiValueSpellNothing) {
  const std::vector<std::string_view> keys = {"a", "\r\n", "好", "b"};
  // One byte per key keeps byte and key positions aligned. The pair "\r\n" is a single key with
  // the value of a newline, 10, and a key outside ASCII becomes 0.
  EXPECT_EQ(ConversionEngine::asciiBytes(keys), (std::vector<std::uint8_t>{97, 10, 0, 98}));

  const ConversionEngine engine = fixtureEngine(LatticeConfig(), testing::englishOf(kEnglish));
  // 好 counts as one key despite its three bytes, so the five keys pair up as "ni" and "好h" and
  // leave "c" over. The middle pair does not decode and appears unchanged in the result.
  const EngineResult result = engine.convert("ni好hc", UserBoostOverlay::empty(), 0);
  EXPECT_EQ(result.engineBest, "你好h");
  EXPECT_EQ(result.incompleteTail, "c");
  EXPECT_EQ(result.preeditDisplay, "ni'好h'c");
  EXPECT_EQ(engine.buildEdges(keysOf("好h"), UserBoostOverlay::empty(), 8)[2].front().word, "好h");
}

// The custom lexicon puts a two-character word first and a rare character before a common one, so
// that stored order and score order give different answers.
TEST(ConversionEngineEdges, BestSingleCharEdge) {
  const ConversionEngine engine = fixtureEngine(
      LatticeConfig(), EnglishLexicon::empty(),
      {{"xi", {{"西安", 5.0f}, {"昔", 1.0f}, {"西", 3.0f}}}, {"xm", {{"先生", 4.0f}}}});
  const double t = engine.lexicon().logTotalCount();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  // Without boosts: the first one-character posting, scored against logN.
  EXPECT_EQ(EngineInternals::bestSingleCharEdge(engine, "xi", none, 10.0),
            (SpanEdge{0, 2, "昔", "xi", 1.0, 1.0 - 10.0, Source::base}));
  // The only posting for "xm" has two characters, so there is no result, just as for a code the
  // lexicon lacks.
  EXPECT_EQ(EngineInternals::bestSingleCharEdge(engine, "xm", none, 10.0), std::nullopt);
  EXPECT_EQ(EngineInternals::bestSingleCharEdge(engine, "qq", none, 10.0), std::nullopt);
  // With boosts: the best one-character edge in the edge order, against the
  // lexicon's own total.
  EXPECT_EQ(EngineInternals::bestSingleCharEdge(engine, "xi", overlayOf({{"xi", {{"西", 0.5f}}}}), 10.0),
            (SpanEdge{0, 2, "西", "xi", 3.0, (0.5 + 3.0) - t, Source::userOverlay}));
  // A boost of 0.0 still makes its word a candidate, which gives "xm" a single character that its
  // postings do not offer.
  EXPECT_EQ(EngineInternals::bestSingleCharEdge(engine, "xm", overlayOf({{"xm", {{"先", 0.0f}}}}), 10.0),
            (SpanEdge{0, 2, "先", "xm", 0.0, 0.0 - t, Source::userOverlay}));
}

}  // namespace
}  // namespace brevanto
