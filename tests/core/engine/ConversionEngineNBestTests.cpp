#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto {
namespace {

using testing::fixtureEngine;
using testing::overlayOf;

std::vector<std::string> texts(const std::vector<NBestCandidate>& list) {
  std::vector<std::string> out;
  for (const NBestCandidate& candidate : list) out.push_back(candidate.text);
  return out;
}

// The fixture's association values the scores below are made of.
struct Terms {
  double t;
  double startNi = 0.5 * -3.0;  // 你 is not stored in the start row: its backoff
  double startUnknown = 0.5 * -3.0;
  double startNihao = 0.5 * 0.5;
  double endNi = 0.6 * -1.0;   // row 你's backoff
  double endNii = 0.6 * -2.0;  // row 泥's backoff
  double endNihao = 0.6 * 0.25;
  double endHao = 0.6 * -1.0;
};

ConversionEngine afterShi(LatticeConfig config = LatticeConfig()) {
  const ConversionEngine engine = fixtureEngine(std::move(config));
  return engine.withContext(ConversionContext(
      ConversionContext::History::word(*engine.association().wordID("是")), "是", {}, 0.0));
}

TEST(ConversionEngineNBest, OneSyllableRoute) {
  const ConversionEngine engine = fixtureEngine();
  const Terms terms{engine.lexicon().logTotalCount()};
  const double t = terms.t;
  const UserBoostOverlay none = UserBoostOverlay::empty();
  EXPECT_TRUE(engine.nbest("ni", none, 0, false).empty());
  EXPECT_TRUE(engine.nbest("，，", none, 5, false).empty());

  // Two keys: candidate score, first-word term and end term; an unknown base
  // word (尼) gets the unknown identifier, whose end term is 0.
  EXPECT_EQ(
      engine.nbest("ni", none, 3, false),
      (std::vector<NBestCandidate>{
          {"你", 0.5 + 5.0 - t + terms.startNi + terms.endNi, {{"你", "ni", KeyRange(0, 2)}}},
          {"尼", 0.5 + 3.0 - t + terms.startUnknown, {{"尼", "ni", KeyRange(0, 2)}}},
          {"泥", 0.5 + 3.0 - t + terms.startNi + terms.endNii, {{"泥", "ni", KeyRange(0, 2)}}},
      }));
  EXPECT_EQ(texts(engine.nbest("ni", none, 2, false)), (std::vector<std::string>{"你", "尼"}));
  // Three keys that are no English word: the first two keys, no end term.
  const std::vector<NBestCandidate> odd = engine.nbest("nix", none, 1, false);
  ASSERT_EQ(odd.size(), 1U);
  EXPECT_EQ(odd[0].score, 0.5 + 5.0 - t + terms.startNi);
}

TEST(ConversionEngineNBest, TheEnginesChoiceComesFirst) {
  // The lattice keeps one word per span (你), while after 是 the list scores
  // 泥 higher.
  LatticeConfig oneWord;
  oneWord.maxEdgesPerSpan = 1;
  const std::vector<NBestCandidate> list =
      afterShi(oneWord).nbest("ni", UserBoostOverlay::empty(), 3, true);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"你", "泥", "尼"}));
  EXPECT_GT(list[1].score, list[0].score);
}

TEST(ConversionEngineNBest, CaretHistoryOnlyForTheFirstClause) {
  const ConversionEngine engine = afterShi();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  struct Case {
    const char* keys;
    bool continues;
    const char* first;
  };
  // A clause after a separator starts a sentence, even when its keys repeat
  // the first clause's.
  for (const Case& c :
       {Case{"ni", true, "泥"}, Case{"ni", false, "你"}, Case{"ni，", true, "泥"},
        Case{"，ni", true, "你"}, Case{"ni，ni", true, "你"}, Case{"wo，ni", true, "你"}}) {
    const std::vector<NBestCandidate> list = engine.nbest(c.keys, none, 2, c.continues);
    ASSERT_FALSE(list.empty()) << c.keys;
    EXPECT_EQ(list[0].text, c.first) << c.keys << " continues=" << c.continues;
  }
}

TEST(ConversionEngineNBest, PathRoute) {
  const UserBoostOverlay none = UserBoostOverlay::empty();
  const ConversionEngine engine = fixtureEngine();
  const Terms terms{engine.lexicon().logTotalCount()};
  const std::vector<NBestCandidate> list = engine.nbest("nihc", none, 8, false);
  ASSERT_GE(list.size(), 3U);
  EXPECT_EQ(list[0], (NBestCandidate{"你好",
                                     1.5 + 6.0 - terms.t + terms.startNihao + terms.endNihao,
                                     {{"你好", "nihc", KeyRange(0, 4)}}}));
  EXPECT_EQ(list[0].score, engine.pathScore("你好", "nihc", none, false));
  const std::vector<std::string> all = texts(list);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), list.size());

  // An odd last key: every alternative ends in it, and it shows in no text or span.
  for (const NBestCandidate& alternative : engine.nbest("nihcx", none, 8, false)) {
    EXPECT_EQ(alternative.text.find('x'), std::string::npos);
    ASSERT_FALSE(alternative.spans.empty());
    EXPECT_EQ(alternative.spans.back().range.upper, 4) << alternative.text;
  }

  // Three keys that spell a listed English word take the path route. There
  // the odd key's edge scores too, which sinks 你 + x below the English
  // word; the best path ends evenly, so the odd readings are left out.
  const ConversionEngine english =
      fixtureEngine(LatticeConfig(), testing::englishOf("nix\tnix\tn\t7.0\n"));
  EXPECT_EQ(
      english.nbest("nix", none, 4, false),
      (std::vector<NBestCandidate>{
          {"nix", 2 * 0.5 + (2.302585092994046 * (7.0 - 9.0) - 2.0) + terms.startUnknown, {}}}));
}

TEST(ConversionEngineNBest, PathScores) {
  const ConversionEngine engine = fixtureEngine();
  const Terms terms{engine.lexicon().logTotalCount()};
  const double t = terms.t;
  const UserBoostOverlay none = UserBoostOverlay::empty();
  for (const auto& [text, codes] :
       std::vector<std::pair<const char*, const char*>>{{"你好", "nihcx"},
                                                        {"你", "nihc"},
                                                        {"", ""},
                                                        {"你它", "nihc"},
                                                        {"ba", "ba"},
                                                        {"你x", "nix"}}) {
    EXPECT_EQ(engine.pathScore(text, codes, none, false), std::nullopt) << text << " / " << codes;
  }
  // Two single words, the transition between them and the end term.
  EXPECT_EQ(engine.pathScore("泥好", "nihc", none, false),
            (0.5 + 3.0 - t + terms.startNi) + (0.5 + 5.0 - t) + 1.0 * -2.0 + terms.endHao);
  // 你好 as one word beats 你 + 好; the history scores the first word.
  EXPECT_EQ(afterShi().pathScore("你好", "nihc", none, true),
            1.5 + 6.0 - t + 1.0 * -1.5 + terms.endNihao);
  EXPECT_EQ(afterShi().pathScore("你好", "nihc", none, false),
            1.5 + 6.0 - t + terms.startNihao + terms.endNihao);
  // A boost counts; a boosted word the lexicon lacks makes the text scorable.
  EXPECT_EQ(engine.pathScore("你好", "nihc", overlayOf({{"nihc", {{"你好", 2.0f}}}}), false),
            1.5 + (2.0 + 6.0) - t + terms.startNihao + terms.endNihao);
  EXPECT_TRUE(engine.pathScore("八", "ba", overlayOf({{"ba", {{"八", 1.0f}}}}), false).has_value());
}

TEST(ConversionEngineNBest, SingleCharacterReadings) {
  const ConversionEngine engine = fixtureEngine();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  EXPECT_EQ(engine.singleCharacterReadings("ni", none),
            (std::vector<std::string>{"你", "尼", "泥"}));
  EXPECT_TRUE(engine.singleCharacterReadings("n", none).empty());
  EXPECT_TRUE(engine.singleCharacterReadings("nih", none).empty());
  EXPECT_TRUE(engine.singleCharacterReadings("ba", none).empty());
  // Ranked by lexicon score plus boost; a boosted character the lexicon
  // lacks is offered too, words of several characters are not.
  EXPECT_EQ(engine.singleCharacterReadings(
                "ni", overlayOf({{"ni", {{"泥", 3.0f}, {"丁", 0.1f}, {"你们", 9.0f}}}})),
            (std::vector<std::string>{"泥", "你", "尼", "丁"}));
}

}  // namespace
}  // namespace brevanto
