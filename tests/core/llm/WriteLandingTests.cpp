/*
 * Checks how a written reply is laid back over a composition. The plan splits the composition into
 * runs of Hanzi that may change and fixed text that must come back as it was: literals,
 * separators, Latin words and trailing keys. landWrite walks the reply along these parts and gives
 * either new readings keyed by clause index or the rejection for the first rule broken. The
 * fixture supplies a small table engine and validator, so each rejection's numbers can be worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/llm/CompositionPlan.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "tests/core/llm/LLMTestSupport.h"

namespace brevanto {
namespace {

using testing::clauseOf;
using testing::keysOf;
using testing::literalOf;
using Kind = CorrectionRejection::Kind;
using Landing = CompositionPlan::WriteLanding;

// A landing holds either readings or a rejection, and these helpers build one or the other so that
// a table row can compare the full value.
Landing accepted(CompositionPlan::Readings texts) { return Landing{std::move(texts)}; }
Landing rejected(CorrectionRejection r) { return Landing{r}; }
Landing rejected(Kind kind) { return rejected(CorrectionRejection::of(kind)); }

class WriteLandingTest : public ::testing::Test {
 protected:
  const std::string tamf = keysOf({"ta", "men"});
  const std::string zdjm = keysOf({"zai", "jian"});
  const std::string english = keysOf({"wo"}) + "love" + keysOf({"ni"});
  testing::TableEngine engine;
  CorrectionValidator validator = testing::smallValidator();

  // The w typed after the second clause's syllables is part of the key but not of its readings. It
  // shows up only in the clause text, as a tail that has to stay fixed.
  void SetUp() override {
    engine.readings(tamf, {{"他们", -1}, {"她们", -2}});
    engine.readings(zdjm + "w", {{"再见", -1}, {"在见", -2}});
    engine.readings(english, {{"我Love你", -2}, {"窝Love你", -6}});
  }

  CompositionPlan plan(const std::vector<ClauseConversion>& clauses) const {
    return CompositionPlan(clauses, {}, engine, UserBoostOverlay::empty(),
                           &LLMCorrectionCoordinator::nbestLimit);
  }
};

TEST_F(WriteLandingTest, RepliesAgainstAThreePartComposition) {
  // 他们，再见w
  const CompositionPlan p = plan({clauseOf(tamf, "他们", "，"), clauseOf(zdjm + "w", "再见w")});
  ASSERT_TRUE(p.isWritable());
  const auto both = [](std::string first, std::string second) {
    return accepted({{0, std::move(first)}, {1, std::move(second)}});
  };
  struct Case {
    const char* name;
    std::string reply;
    Landing expected;
  };
  // Lengths are in characters. An added full stop makes the whole reply 7 long against 4 Hanzi,
  // hence (7,4), while a mark inside the first run cuts it to 1 of 2, hence (1,2). In 他我 one of
  // two syllables matches, giving 0.5. A ZWJ emoji fills one place, so that run has the right
  // length and fails as not Hanzi. A stray byte or a keycap at the end also counts as one
  // character.
  const Case cases[] = {
      {"the base text", "他们，再见w", both("他们", "再见w")},
      {"white space and CR LF around it", " \r\n他们，再见w\r\n", both("他们", "再见w")},
      {"a homophone", "她们，在见w", both("她们", "在见w")},
      {"an added full stop", "他们，再见w。", rejected(CorrectionRejection::lengthDelta(7, 4))},
      {"the separator left out", "他们再见w", rejected(Kind::punctuationMoved)},
      {"a mark inside a run", "他，们，再见w", rejected(CorrectionRejection::lengthDelta(1, 2))},
      {"a letter inside a run", "他a，再见w", rejected(Kind::notAllHanzi)},
      {"a Hanzi of another syllable", "他我，再见w", rejected(CorrectionRejection::homophoneRatio(0.5))},
      {"the reply ran out", "他们，", rejected(Kind::empty)},
      {"the tail changed", "他们，再见x", rejected(Kind::punctuationMoved)},
      {"nothing", " \n ", rejected(Kind::empty)},
      {"a truncated byte sequence", "他们，再见w\xE5", rejected(CorrectionRejection::lengthDelta(7, 4))},
      {"a ZWJ sequence in a run", "他👨‍👩‍👧，再见w", rejected(Kind::notAllHanzi)},
      // The reply's own length, counted in characters, is what is reported.
      {"a keycap left over", "他们，再见w1️⃣", rejected(CorrectionRejection::lengthDelta(7, 4))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.landWrite(c.reply, validator, LLMBackendID::remote), c.expected) << c.name;
  }
}

TEST_F(WriteLandingTest, FixedTextComesBackExactlyUpToCanonicalEquivalence) {
  // A literal "café" in composed form, then a clause.
  const CompositionPlan p = plan({literalOf("caf\xC3\xA9"), clauseOf(tamf, "他们")});
  EXPECT_EQ(p.landWrite("cafe\xCC\x81他们", validator, LLMBackendID::remote),
            accepted({{1, "他们"}}));
  EXPECT_EQ(p.landWrite("Caf\xC3\xA9他们", validator, LLMBackendID::remote),
            rejected(Kind::punctuationMoved));

  // Here the fixed word sits inside a single clause, so the whole clause text comes back as one
  // reading with the word included.
  const CompositionPlan words = plan({clauseOf(english, "我Love你")});
  EXPECT_EQ(words.landWrite("我Love你", validator, LLMBackendID::remote),
            accepted({{0, "我Love你"}}));
  // The segments matched the word against its keys ignoring case; the
  // written word must still be exact.
  EXPECT_EQ(words.landWrite("我love你", validator, LLMBackendID::remote),
            rejected(Kind::punctuationMoved));
}

TEST_F(WriteLandingTest, UnreadableCurrentReadingsAndUnwritablePlans) {
  // 猫 is not in the readings index: refused even when left unchanged.
  engine.readings(keysOf({"mao"}) + keysOf({"men"}), {{"猫们", -1}, {"毛们", -2}});
  const CompositionPlan cats = plan({clauseOf(keysOf({"mao", "men"}), "猫们")});
  // The second character matches its syllable and the first cannot be looked up, so one of two
  // gives 0.5.
  EXPECT_EQ(cats.landWrite("猫们", validator, LLMBackendID::remote),
            rejected(CorrectionRejection::homophoneRatio(0.5)));

  engine.readings(tamf + "，", {{"他们，", -1}, {"她们，", -2}});
  // The comma is part of the clause's own keys here, so the clause is not plain Hanzi and the plan
  // is not writable. landWrite may still be called on it and answers with a rejection.
  const CompositionPlan marks = plan({clauseOf(tamf + "，", "他们，")});
  EXPECT_FALSE(marks.isWritable());
  EXPECT_EQ(marks.landWrite("他们，", validator, LLMBackendID::remote),
            rejected(Kind::notAllHanzi));
  // A composition of literals alone has no run to rewrite.
  EXPECT_FALSE(plan({literalOf("abc")}).isWritable());
}

}  // namespace
}  // namespace brevanto
