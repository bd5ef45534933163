#include "core/learning/DiffLearner.h"

#include <gtest/gtest.h>

#include "tests/core/learning/LearningFixtures.h"

namespace brevanto {
namespace {

using DiffLearner::CorrectionCandidate;
using DiffLearner::OOVCandidate;
using DiffLearner::Outcome;
using DiffLearner::RejectReason;
using testing::keys;

Outcome evaluate(std::string_view committed, std::string_view finalText) {
  return DiffLearner::evaluate(committed, finalText, testing::learningReadings(), testing::learningDecoder());
}

TEST(DiffLearnerTest, LearnsAHomophoneSubstitution) {
  EXPECT_EQ(evaluate("我是学生", "我事学生"),
            (Outcome{{CorrectionCandidate{keys("shi"), "是", "事", {"shi"}}}, {}, std::nullopt}));
  // The shared reading is the right character's first reading that the
  // wrong one also has and that can be keyed.
  EXPECT_EQ(evaluate("我行", "我杭").corrections,
            (std::vector<CorrectionCandidate>{{keys("hang"), "行", "杭", {"hang"}}}));
  EXPECT_EQ(evaluate("我甲", "我家").corrections,
            (std::vector<CorrectionCandidate>{{keys("jia"), "甲", "家", {"jia"}}}));
  EXPECT_EQ(evaluate("重生", "种生").corrections,
            (std::vector<CorrectionCandidate>{{keys("zhong"), "重", "种", {"zhong"}}}));
  // Different sounds, a Latin letter, or a character without an encodable
  // reading teach nothing.
  EXPECT_EQ(evaluate("我是学生", "我他学生"), Outcome{});
  EXPECT_EQ(evaluate("我是学生", "我x学生"), Outcome{});
  EXPECT_EQ(evaluate("我怪", "我怪"), Outcome{});
}

TEST(DiffLearnerTest, LearnsAnInsertedHanziWordBetweenUnchangedText) {
  EXPECT_EQ(evaluate("今天天气好", "今天天气很好"),
            (Outcome{{}, {OOVCandidate{keys("hen"), "很"}}, std::nullopt}));
  // Its keys come from the first reading that can be keyed.
  EXPECT_EQ(evaluate("今天天气好", "今天天气家好").oovCandidates,
            (std::vector<OOVCandidate>{{keys("jia"), "家"}}));
  struct Case {
    const char* committed;
    const char* finalText;
    bool learns;
  };
  const Case cases[] = {
      {"一二三四五六七八九十", "一二三四五今天天气很好六七八九十", true},    // six Hanzi
      {"一二三四五六七八九十一二", "一二三四五六今天天气很好好七八九十一二", false},  // seven
      {"今天天气好", "很今天天气好", false},  // at the start
      {"今天天气好", "今天天气好很", false},  // at the end
      {"今天天气好", "今天天气x好", false},   // a Latin letter
      {"今天天气好", "今天天气很1好", false}, // a digit
      {"今天天气好", "今天天气怪好", false},  // no encodable reading
  };
  for (const Case& c : cases) {
    const Outcome outcome = evaluate(c.committed, c.finalText);
    EXPECT_FALSE(outcome.rejected) << c.finalText;
    EXPECT_EQ(outcome.oovCandidates.size(), c.learns ? 1u : 0u) << c.finalText;
  }
}

TEST(DiffLearnerTest, GatesRejectRewrittenTextsAtTheirLimits) {
  struct Case {
    const char* committed;
    const char* finalText;
    std::optional<RejectReason> rejected;
  };
  const Case cases[] = {
      {"一二三四五", "一我他她五", RejectReason::editRatio(0.6)},                 // 3 of 5 replaced
      {"一二三四五", "一二三四五六七八", std::nullopt},                           // 3/8 and 3/5 pass
      {"一二三四五", "一二三四五六七八九", RejectReason::lengthDelta(0.8)},       // 4/9, then 4/5
      {"一二三四五六七八九十", "一二三四五我他她在里", std::nullopt},             // 0.5 exactly
      {"一二三四", "我他她在", std::nullopt},                                      // four: exempt
      {"", "一", RejectReason::emptyBase()},
      {"", "", RejectReason::emptyBase()},
      {"一", "", RejectReason::emptyFinal()},
  };
  for (const Case& c : cases) {
    const Outcome outcome = evaluate(c.committed, c.finalText);
    EXPECT_EQ(outcome.rejected, c.rejected) << c.committed << " → " << c.finalText;
    if (outcome.rejected) {
      EXPECT_TRUE(outcome.corrections.empty() && outcome.oovCandidates.empty());
    }
  }
  EXPECT_EQ(DiffLearner::describe(RejectReason::editRatio(0.6)), "editRatio(0.6)");
  EXPECT_EQ(DiffLearner::describe(RejectReason::lengthDelta(0.8)), "lengthDelta(0.8)");
  EXPECT_EQ(DiffLearner::describe(RejectReason::emptyFinal()), "emptyFinal");
}

TEST(DiffLearnerTest, SubstitutionsMustMatchInLengthAndStaySmall) {
  // One character replaced by two: runs of different lengths, both skipped.
  EXPECT_EQ(evaluate("一二三四五六七八九十", "一二三四是事六七八九十"), Outcome{});
  // Five characters that each share a reading are still too many.
  EXPECT_EQ(evaluate("一二三四五是是是是是六七", "一二三四五事事事事事六七"), Outcome{});
  EXPECT_EQ(evaluate("一二三四五是是是是六七", "一二三四五事事事事六七").corrections.size(), 1u);
  // A whole four-character rewrite is tried position by position; one
  // position without a shared reading drops the candidate.
  EXPECT_EQ(evaluate("是他是是", "事她事事").corrections,
            (std::vector<CorrectionCandidate>{
                {keys("shi") + keys("ta") + keys("shi") + keys("shi"), "是他是是", "事她事事", {"shi", "ta", "shi", "shi"}}}));
  EXPECT_EQ(evaluate("是他是是", "事我事事"), Outcome{});
}

TEST(DiffLearnerTest, FindsSeveralLessonsInTextOrder) {
  const Outcome outcome = evaluate("我是学生今天天气好", "我事学生今天天气很好");
  EXPECT_EQ(outcome.corrections.size(), 1u);
  EXPECT_EQ(outcome.oovCandidates, (std::vector<OOVCandidate>{{keys("hen"), "很"}}));
}

}  // namespace
}  // namespace brevanto
