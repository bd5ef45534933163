#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto {
namespace {

using testing::fixtureEngine;
using testing::overlayOf;
using Source = CandidateSource;

std::vector<std::string> words(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& candidate : candidates) out.push_back(candidate.word);
  return out;
}

TEST(ConversionEngineCandidates, WordsAtAPositionBestFirst) {
  const ConversionEngine engine = fixtureEngine();
  const double t = engine.lexicon().logTotalCount();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  const std::vector<Candidate> list = engine.candidates(0, "nihc", none);
  // Every word of every span, one syllable spans first on ties, scored by
  // rank value.
  EXPECT_EQ(list, (std::vector<Candidate>{
                      {0, "你好", "nihc", 2, 4, 1.5 + 6.0 - t, Source::base},
                      {1, "你", "ni", 1, 2, 0.5 + 5.0 - t, Source::base},
                      {2, "尼", "ni", 1, 2, 0.5 + 3.0 - t, Source::base},
                      {3, "泥", "ni", 1, 2, 0.5 + 3.0 - t, Source::base},
                      {4, "泥号", "nihc", 2, 4, 1.5 + 1.0 - t, Source::base},
                  }));
  for (const std::int64_t at : {-1, 4, 5})
    EXPECT_TRUE(engine.candidates(at, "nihc", none).empty()) << at;
  // The odd last key fits no syllable and gets no placeholder.
  EXPECT_TRUE(engine.candidates(4, "nihcx", none).empty());
  // A span without words gets the placeholder, scored at the floor.
  EXPECT_EQ(engine.candidates(0, "bax", none),
            (std::vector<Candidate>{{0, "ba", "ba", 1, 2, 0.5 + (-1.0 - t), Source::fallback}}));
}

TEST(ConversionEngineCandidates, SpansLimitedBySyllablesAndKeys) {
  LatticeConfig config;
  config.maxCandidateSyllables = 1;
  EXPECT_EQ(words(fixtureEngine(config).candidates(0, "nihc", UserBoostOverlay::empty())),
            (std::vector<std::string>{"你", "尼", "泥"}));
  // Five keys: two whole syllables fit, but English words may cover all five.
  const ConversionEngine engine =
      fixtureEngine(LatticeConfig(), testing::englishOf("nihcx\tNihcx\tn\t3.0\n"));
  const std::vector<Candidate> list = engine.candidates(0, "nihcx", UserBoostOverlay::empty());
  ASSERT_EQ(list.size(), 6U);
  const Candidate& english = list.back();
  EXPECT_EQ(english.word, "Nihcx");
  EXPECT_EQ(english.keyCount, 5);
  EXPECT_EQ(english.syllableCount, 0);
  EXPECT_EQ(english.source, Source::englishWord);
}

TEST(ConversionEngineCandidates, EnglishWordsLeaveRoomForThePlaceholder) {
  const ConversionEngine engine =
      fixtureEngine(LatticeConfig(), testing::englishOf("ba\tba\tn\t7.0\n"));
  const std::vector<Candidate> list = engine.candidates(0, "ba", UserBoostOverlay::empty());
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].source, Source::englishWord);
  EXPECT_EQ(list[1].source, Source::fallback);
  // A boosted word not in the lexicon covers the span instead.
  const std::vector<Candidate> taught =
      engine.candidates(0, "ba", overlayOf({{"ba", {{"八", 1.0f}}}}));
  EXPECT_EQ(words(taught), (std::vector<std::string>{"八", "ba"}));
  EXPECT_EQ(taught[0].source, Source::userOverlay);
  EXPECT_EQ(taught[0].score, 0.5 + (1.0 - engine.lexicon().logTotalCount()));
}

TEST(ConversionEngineCandidates, FirstPageOffersAShortEnglishWord) {
  const auto make = [](std::size_t count, std::optional<std::size_t> englishAt,
                       std::int64_t englishKeys = 2) {
    std::vector<Candidate> list;
    for (std::size_t i = 0; i < count; ++i) {
      const bool english = englishAt && *englishAt == i;
      list.emplace_back(static_cast<std::int64_t>(i), english ? "ok" : "字" + std::to_string(i),
                        "ab", english ? 0 : 1, english ? englishKeys : 2, -static_cast<double>(i),
                        english ? Source::englishWord : Source::base);
    }
    return list;
  };
  const auto order = [](const std::vector<Candidate>& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].id, static_cast<std::int64_t>(i));
      out.push_back(list[i].word);
    }
    return out;
  };
  EXPECT_EQ(order(ConversionEngine::offeringEnglishOnTheFirstPage(make(7, 6))),
            (std::vector<std::string>{"字0", "字1", "字2", "字3", "字4", "ok", "字5"}));
  EXPECT_EQ(
      order(ConversionEngine::offeringEnglishOnTheFirstPage(make(9, 8))),
      (std::vector<std::string>{"字0", "字1", "字2", "字3", "字4", "ok", "字5", "字6", "字7"}));
  // Nothing moves: already on the page, exactly six, no English word, or a
  // longer one.
  for (const auto& list : {make(7, 4), make(6, 5), make(8, std::nullopt), make(8, 7, 3)}) {
    EXPECT_EQ(ConversionEngine::offeringEnglishOnTheFirstPage(list), list);
  }
}

TEST(ConversionEngineCandidates, TailCandidate) {
  const ConversionEngine engine = fixtureEngine();
  const double t = engine.lexicon().logTotalCount();
  const UserBoostOverlay none = UserBoostOverlay::empty();
  // xi offers 昔 (its first one-character posting), xm 先 and xb 新 tie; the
  // earlier code keeps the place.
  EXPECT_EQ(engine.tailCandidate("x", none),
            (Candidate{0, "先", "x", 0, 1, 3.5 - t + 0.5, Source::base}));
  // A boost changes the winner, and the overlay's source shows.
  EXPECT_EQ(engine.tailCandidate("x", overlayOf({{"xi", {{"西", 2.0f}}}})),
            (Candidate{0, "西", "x", 0, 1, (2.0 + 3.0) - t + 0.5, Source::userOverlay}));
  EXPECT_EQ(engine.tailCandidate("q", none), std::nullopt);   // no single character
  EXPECT_EQ(engine.tailCandidate("好", none), std::nullopt);  // not a lead key
  LatticeConfig off;
  off.tailCandidateEnabled = false;
  EXPECT_EQ(fixtureEngine(off).tailCandidate("x", none), std::nullopt);
}

}  // namespace
}  // namespace brevanto
