/*
 * Runs a ConversionEngine over the lexicon, bigram and English word files and checks a few
 * conversions, then checks that separate ways of asking for an answer agree. The fixture builds
 * one engine before the first test and deletes it after the last; the tests reach it through a
 * const accessor. Many expected values come from a second engine call instead of a literal, so few
 * checks depend on which words the data holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineLoader.h"
#include "core/engine/Lattice.h"
#include "core/scheme/Characters.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto {
namespace {

// One engine over the shipped data for the whole suite (no overrides, so the
// developer's own data cannot change the answers).
class ShippedEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves engine_ null when the data is absent, which is the state SetUp looks for before it
    // skips a test.
    if (!testing::haveShippedData()) return;
    EngineLoader::Options options;
    options.useOverrides = false;
    engine_ = new ConversionEngine(EngineLoader(options).engine());
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    if (engine_ == nullptr)
      GTEST_SKIP() << "resources/lexicon.bin, bigram.bin or english_words.tsv missing";
  }
  // Dereferences without a check. A skip in SetUp keeps the test body from running, so a body can
  // rely on engine_ being set.
  static const ConversionEngine& engine() { return *engine_; }

 private:
  static inline ConversionEngine* engine_ = nullptr;
};

TEST_F(ShippedEngine, ConvertsTypedKeys) {
  const UserBoostOverlay& none = UserBoostOverlay::empty();
  EXPECT_EQ(engine().convert("nihc", none, 0).engineBest, "你好");

  const EngineResult twoClauses = engine().convert("nihc，wox", none, 0);
  EXPECT_EQ(twoClauses.preeditDisplay, "ni'hc，wo'x");
  // The cursor counts characters, not bytes: ni'hc is 5, ， is 1 and wo'x is 4, which makes 10,
  // while the same text takes 12 bytes in UTF-8.
  EXPECT_EQ(twoClauses.preeditCursor, 10);
  EXPECT_EQ(twoClauses.incompleteTail, "x");
  ASSERT_EQ(twoClauses.clauses.size(), 2U);
  EXPECT_EQ(twoClauses.engineBest, twoClauses.clauses[0].text + "，" + twoClauses.clauses[1].text);
  EXPECT_TRUE(twoClauses.tailCandidate.has_value());
  // The focus is on the clause being typed, wox, and not on the closed nihc before it.
  EXPECT_EQ(twoClauses.focusCandidates,
            ConversionEngine::offeringEnglishOnTheFirstPage(engine().candidates(0, "wox", none)));

  // A closed clause keeps its odd key as typed; the clause being typed shows it
  // only as its incomplete tail.
  const EngineResult closed = engine().convert("nihcx，wo", none, 0);
  EXPECT_EQ(closed.clauses[0].text.back(), 'x');
  EXPECT_EQ(closed.clauses[0].incompleteTail, std::nullopt);
  EXPECT_EQ(closed.incompleteTail, std::nullopt);
  EXPECT_EQ(engine().convert("nihcx", none, 0).clauses[0].text + "x", closed.clauses[0].text);
}

TEST_F(ShippedEngine, SingleBestKBestEqualsBestPath) {
  const char* const inputs[] = {
      "nihc",   "vsgorf",    "womfjbtmqugsyr",       "nihcx", "wodepgyz", "uiuiui",
      "dajwhc", "hellonihc", "zhgeuiyigehfhcdeceui", "a",     "xx",       "jiqixtxi"};
  for (const ConversionContext::History history :
       {ConversionContext::History::clauseStart(), ConversionContext::History::unknown(),
        ConversionContext::History::word(engine().association().wordID("的").value_or(0))}) {
    // Both searches get the same edges and the same history, so they can differ only in how they
    // score or break ties. Inputs such as nihcx and a have an odd number of keys, which brings a
    // trailing single key into the comparison.
    for (const char* keys : inputs) {
      const std::vector<std::string_view> chars = characters::split(keys);
      const auto n = static_cast<std::int64_t>(chars.size());
      const EdgesByEnd edges =
          engine().buildEdges(chars, UserBoostOverlay::empty(), engine().config().maxEdgesPerSpan);
      const std::vector<SpanEdge> best =
          Lattice::bestPath(n, edges, engine().config(), engine().association(), history);
      const std::vector<Lattice::ScoredPath> kbest =
          Lattice::kBestPaths(n, edges, engine().config(), engine().association(), 1, history);
      ASSERT_EQ(kbest.size(), 1U) << keys;
      EXPECT_EQ(kbest[0].path, best) << keys;
    }
  }
}

TEST_F(ShippedEngine, AlternativesAndScoresAgree) {
  const UserBoostOverlay& none = UserBoostOverlay::empty();
  const std::vector<NBestCandidate> list = engine().nbest("vsgorf", none, 8, false);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].text, engine().convert("vsgorf", none, 0).engineBest);
  // A text made of lexicon words scores as its best path does.
  EXPECT_EQ(engine().pathScore(list[0].text, "vsgorf", none, false), list[0].score);
  EXPECT_FALSE(engine().singleCharacterReadings("ni", none).empty());
}

}  // namespace
}  // namespace brevanto
