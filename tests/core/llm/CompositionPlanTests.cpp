/*
 * Checks how a plan turns clause conversions into whole-text candidates, per-clause rankings and
 * write segments. Building a plan asks the engine for the readings of each key string, so the
 * table has to be filled first, and the recorded calls are part of what is checked. The reading in
 * force comes first, and the other candidates change one clause at a time around it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/llm/CompositionPlan.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "tests/support/TableEngine.h"

namespace brevanto {
namespace {

using testing::clauseOf;
using testing::keysOf;
using testing::literalOf;
using testing::TableEngine;
using Segment = CompositionClause::WriteSegment;

// Overrides map a clause index to the reading in force and replace the clause's own text; with
// none, the converted text stands. The limit function is the coordinator's, so its limits of 16
// and 32 show up in the recorded calls.
CompositionPlan planOf(const TableEngine& engine, const std::vector<ClauseConversion>& clauses,
                       CompositionPlan::Readings overrides = {}) {
  return CompositionPlan(clauses, overrides, engine, UserBoostOverlay::empty(),
                         &LLMCorrectionCoordinator::nbestLimit);
}

std::vector<std::string> texts(const std::vector<NBestCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.text);
  return out;
}

class CompositionPlanTest : public ::testing::Test {
 protected:
  const std::string tamf = keysOf({"ta", "men"});
  const std::string nihc = keysOf({"ni", "hao"});
  TableEngine engine;

  void SetUp() override {
    engine.readings(tamf, {{"他们", -1}, {"她们", -2}, {"它们", -3}, {"塔门", -4}, {"踏门", -5}});
    engine.readings(nihc, {{"你好", -10}, {"拟好", -20}});
  }
};

TEST_F(CompositionPlanTest, OneClauseOffersEveryOtherReading) {
  const CompositionPlan plan = planOf(engine, {clauseOf(tamf, "他们")});
  EXPECT_EQ(texts(plan.candidates()),
            (std::vector<std::string>{"他们", "她们", "它们", "塔门", "踏门"}));
  EXPECT_DOUBLE_EQ(plan.candidates()[0].score, -1);
  EXPECT_DOUBLE_EQ(plan.candidates()[3].score, -4);
  // Candidate 0 is the base and maps to no reading; the others map back to their place in the
  // clause's list, so candidate 2 is reading 2, 它们.
  EXPECT_EQ(plan.readingIndex(2), 2);
  EXPECT_EQ(plan.readingIndex(0), std::nullopt);
  EXPECT_EQ(plan.baseText(), "他们");
  EXPECT_EQ(plan.pinyin(), "ta men");
  EXPECT_EQ(plan.rawPinyin(), tamf);
  EXPECT_EQ(plan.syllableCount(), 2);
  ASSERT_EQ(plan.clauses().size(), 1U);
  // Unset because 他们 is in the engine's list; the override test below shows it filled for a
  // reading from outside.
  EXPECT_EQ(plan.clauses()[0].currentScore, std::nullopt);
  EXPECT_EQ(plan.clauses()[0].writeSegments(),
            (std::vector<Segment>{Segment::hanzi("他们", tamf)}));
  for (const auto& c : plan.candidates()) EXPECT_TRUE(c.spans.empty());
}

TEST_F(CompositionPlanTest, AlternativesInterleaveByRankAndScoreAgainstTheBase) {
  const std::string jmtm = keysOf({"jin", "tian"});
  engine.readings(jmtm, {{"今天", -3}, {"金天", -7}});
  const CompositionPlan plan =
      planOf(engine, {clauseOf(tamf, "他们", "，"), clauseOf(jmtm, "今天")});
  // Alternatives go by rank, not by score: second readings of both clauses first, then the third,
  // and so on. 他们，金天 sums to -1 - 7 = -8 and still comes before 它们，今天, which by the same sum would
  // be -3 - 3 = -6. The first clause has more readings, so its remaining ones fill the end.
  EXPECT_EQ(texts(plan.candidates()),
            (std::vector<std::string>{"他们，今天", "她们，今天", "他们，金天", "它们，今天",
                                      "塔门，今天", "踏门，今天"}));
  EXPECT_DOUBLE_EQ(plan.candidates()[0].score, -4);   // a + b
  EXPECT_DOUBLE_EQ(plan.candidates()[2].score, -8);   // a + c
  EXPECT_EQ(plan.clauseTexts(2), (CompositionPlan::Readings{{0, "他们"}, {1, "金天"}}));
  // Candidate 2 changes the second clause, and 金天 is index 1 in that clause's own list.
  EXPECT_EQ(plan.readingIndex(2), 1);
  EXPECT_EQ(plan.pinyin(), "ta men ， jin tian");
  EXPECT_EQ(plan.rawPinyin(), tamf + "，" + jmtm);
  EXPECT_EQ(plan.writeCandidates(4),
            (std::vector<std::string>{"他们，今天", "她们，今天", "他们，金天", "它们，今天"}));
  EXPECT_TRUE(plan.writeCandidates(0).empty());
  // The argument is a ceiling: two readings give two texts, not four.
  EXPECT_EQ(planOf(engine, {clauseOf(nihc, "你好")}).writeCandidates(4).size(), 2U);
  // Only the first clause continues the text before the caret.
  const auto calls = engine.nbestCalls();
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[0], (TableEngine::NBestCall{tamf, 16, true}));
  EXPECT_EQ(calls[1], (TableEngine::NBestCall{jmtm, 16, false}));
}

TEST_F(CompositionPlanTest, OverridesAndTheRankingOfAClause) {
  engine.score("怹们", tamf, -9);
  const CompositionPlan outside = planOf(engine, {clauseOf(tamf, "他们")}, {{0, "怹们"}});
  EXPECT_EQ(outside.clauses()[0].currentScore, -9);
  EXPECT_EQ(outside.candidates().size(), 6U);  // the base and all five readings
  EXPECT_EQ(outside.baseText(), "怹们");
  EXPECT_DOUBLE_EQ(outside.candidates()[0].score, -9);

  // A reading in force that the list already holds moves to the front without being doubled; the
  // others keep their order.
  const CompositionPlan third = planOf(engine, {clauseOf(tamf, "他们")}, {{0, "它们"}});
  const auto ranking = third.clauseRanking(third.clauses()[0], third.currentReadings());
  EXPECT_EQ(texts(ranking.candidates),
            (std::vector<std::string>{"它们", "他们", "她们", "塔门", "踏门"}));
  // A reading in force outside the list goes in front with its own score.
  const auto fresh = third.clauseRanking(third.clauses()[0], {{0, "怹们"}});
  // The -5 equals the score of 踏门, the lowest in the list, and not the -9 stored for 怹们; this plan
  // was built with 它们 in force.
  EXPECT_EQ(fresh.candidates.front(), (NBestCandidate{"怹们", -5, {}}));
  EXPECT_EQ(fresh.candidates.size(), 6U);
}

TEST_F(CompositionPlanTest, RankingContextShowsReadingsInForce) {
  const std::string jmtm = keysOf({"jin", "tian"});
  engine.readings(jmtm + "l", {{"今天", -3}, {"金天", -7}});
  const CompositionPlan plan =
      planOf(engine, {clauseOf(tamf, "他们", "，"), clauseOf(jmtm + "l", "今天l")});
  const auto clauses = plan.clauses();
  const auto ranking = plan.clauseRanking(clauses[0], {{1, "金天"}});
  EXPECT_EQ(ranking.before, "");
  // The text after a clause starts with its own separator, then shows the next clause's given
  // reading and tail: 金天 plus l.
  EXPECT_EQ(ranking.after, "，金天l");
  const auto last = plan.clauseRanking(clauses[1], plan.currentReadings());
  EXPECT_EQ(last.before, "他们，");
  EXPECT_EQ(last.after, "l");
}

TEST_F(CompositionPlanTest, OddTrailingKeyBecomesTheTail) {
  engine.readings(nihc + "w", {{"你好", -10}, {"拟好", -20}});
  const CompositionPlan plan = planOf(engine, {clauseOf(nihc + "w", "你好w")});
  ASSERT_EQ(plan.clauses().size(), 1U);
  const CompositionClause clause = plan.clauses()[0];
  // A syllable takes two keys here, so the fifth key has no partner. It leaves the clause's keys
  // and pinyin but comes back in the plan's keys, pinyin and candidate texts.
  EXPECT_EQ(clause.tail, "w");
  EXPECT_EQ(clause.rawPinyin, nihc);
  EXPECT_EQ(clause.pinyin, "ni hao");
  EXPECT_EQ(clause.currentReading, "你好");
  EXPECT_EQ(plan.pinyin(), "ni hao w");
  EXPECT_EQ(plan.rawPinyin(), nihc + "w");
  EXPECT_EQ(texts(plan.candidates()), (std::vector<std::string>{"你好w", "拟好w"}));
  EXPECT_EQ(clause.text("拟好"), "拟好w");
}

TEST_F(CompositionPlanTest, EnglishWordsAreFixedSegmentsOverTheirKeys) {
  const std::string keys = keysOf({"wo"}) + "love" + keysOf({"ni"});
  engine.readings(keys, {{"我Love你", -2}, {"窝Love你", -6}});
  const CompositionPlan plan = planOf(engine, {clauseOf(keys, "我Love你")});
  const CompositionClause clause = plan.clauses()[0];
  // A Hanzi takes two keys, while Love takes the four keys that spell it, whatever their case.
  EXPECT_EQ(clause.writeSegments(),
            (std::vector<Segment>{Segment::hanzi("我", keysOf({"wo"})), Segment::fixed("Love"),
                                  Segment::hanzi("你", keysOf({"ni"}))}));
  EXPECT_EQ(clause.pinyin, "wo Love ni");
  EXPECT_TRUE(plan.isWritable());
}

TEST_F(CompositionPlanTest, NonAsciiMarksLeaveNoWriteSegments) {
  const std::string keys = tamf + "，";
  engine.readings(keys, {{"他们，", -1}, {"她们，", -2}});
  const CompositionPlan plan = planOf(engine, {clauseOf(keys, "他们，")});
  // The mark sits inside the reading, unlike a separator, and fits neither a Hanzi nor a fixed
  // segment. Without segments for this clause the plan is not writable.
  EXPECT_EQ(plan.clauses()[0].writeSegments(), std::nullopt);
  EXPECT_EQ(plan.clauses()[0].pinyin, "ta men");  // the odd key is no syllable
  EXPECT_FALSE(plan.isWritable());
  // Keys left over, or too few keys, give no segments either.
  CompositionClause clause = plan.clauses()[0];
  // 他 uses two of the four keys; 他们好 below would need six.
  clause.currentReading = "他";
  clause.rawPinyin = tamf;
  EXPECT_EQ(clause.writeSegments(), std::nullopt);
  clause.currentReading = "他们好";
  EXPECT_EQ(clause.writeSegments(), std::nullopt);
}

TEST_F(CompositionPlanTest, FixedPartsAndUnreadableCompositions) {
  const std::string unknown = keysOf({"xiao"});
  // 踏们 is not among the readings and has no score, and the keys of 小 have no readings at all, so
  // both stay as fixed text. With no clause left to vary, the base is the lone candidate and its
  // score is 0.
  const CompositionPlan plan = planOf(
      engine, {literalOf("", std::string("，")), clauseOf(tamf, "踏们"), literalOf("abc"),
               clauseOf(unknown, "小")});
  EXPECT_TRUE(plan.clauses().empty());
  EXPECT_EQ(plan.syllableCount(), 0);
  EXPECT_EQ(texts(plan.candidates()), (std::vector<std::string>{"，踏们abc小"}));
  EXPECT_DOUBLE_EQ(plan.candidates()[0].score, 0);
  EXPECT_EQ(plan.rawPinyin(), "，踏们abc小");
  EXPECT_EQ(plan.pinyin(), "， 踏们 abc 小");
  EXPECT_FALSE(plan.isWritable());
  ASSERT_EQ(plan.parts().size(), 4U);
  EXPECT_EQ(plan.parts()[0], CompositionPart::fixed("，"));
}

TEST_F(CompositionPlanTest, LongClausesAskForMoreReadings) {
  std::string keys;
  for (int i = 0; i < 13; ++i) keys += keysOf({"ta"});
  planOf(engine, {clauseOf(keys, "他他他他他他他他他他他他他")});
  // The step lies between 12 and 13 syllables. These keys have no readings in the table, but the
  // call is recorded all the same.
  EXPECT_EQ(engine.nbestCalls().back().limit, 32);
  EXPECT_EQ(LLMCorrectionCoordinator::nbestLimit(12), 16);
  EXPECT_EQ(LLMCorrectionCoordinator::nbestLimit(13), 32);
}

}  // namespace
}  // namespace brevanto
