/*
 * Follows requests through a pass and compares the events, provider requests, telemetry and log
 * lines they leave. Gates come first and may end a request before the provider is asked; then a
 * provider that writes may answer for the whole text; otherwise a sweep ranks the clauses from
 * last to first, and a reading that lands becomes context for the next ranking. Queued ranks are
 * used up in that order, so the first belongs to the last clause that has a choice.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/core/llm/CoordinatorTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::clauseOf;
using testing::CoordinatorHarness;
using testing::keysOf;
using testing::literalOf;
using Op = testing::ScriptedProvider::Operation;

class CorrectionPassTest : public ::testing::Test, protected CoordinatorHarness {};

TEST_F(CorrectionPassTest, SweepRanksFromTheLastClauseAndStreamsEachLanding) {
  start();
  provider->queueRank(1, 40ms);  // 再见 → 在见
  provider->queueRank(0, 60ms);  // 他们 stays
  send(snapshot(1, twoClauses()));
  settle();

  // The landing of 在见 is sent at once as a non-final event; 他们 stays and sends none, and the final
  // event repeats the combined result.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0], (CorrectionEvent{1, "他们，再见", std::string("他们，在见"), {{1, "在见"}},
                                        LLMBackendID::mlx, CorrectionOutcome::corrected, false}));
  EXPECT_EQ(events[1], (CorrectionEvent{1, "他们，再见", std::string("他们，在见"), {{1, "在见"}},
                                        LLMBackendID::mlx, CorrectionOutcome::corrected, true}));
  const auto ranks = provider->rankRequests();
  ASSERT_EQ(ranks.size(), 2U);
  EXPECT_EQ(ranks[0].rawPinyin, zdjm);
  EXPECT_EQ(ranks[0].precedingContext, "前文他们，");
  EXPECT_EQ(ranks[0].followingContext, "");
  EXPECT_EQ(ranks[0].pinyin, "zai jian");
  // The first clause's ranking already shows the landed reading after it.
  EXPECT_EQ(ranks[1].precedingContext, "前文");
  EXPECT_EQ(ranks[1].followingContext, "，在见");
  EXPECT_EQ(ranks[1].candidates.size(), 3U);
  // Sums over the sweep: 40 + 60 ms and 2 + 3 candidates. The context length of 2 is 前文 alone,
  // while the log line for clause 1 also counts the three characters of 他们， and shows 5.
  EXPECT_EQ(coordinator->lastRank(),
            (RankTelemetry{CorrectionOutcome::corrected, 100, 5, 1, 2, false}));
  EXPECT_EQ(rankLog(),
            (std::vector<std::string>{
                "request id=1 backend=mlx clause=1 of=2 syllables=2 candidates=2 contextLen=5 "
                "surroundingLen=0 followingLen=0 contextSource=imk",
                "outcome id=1 clause=1 result=corrected backend=mlx bestIndex=1 readingIndex=1 "
                "winner>=8=false latencyMs=40",
                "request id=1 backend=mlx clause=0 of=2 syllables=2 candidates=3 contextLen=2 "
                "surroundingLen=0 followingLen=3 contextSource=imk",
                "outcome id=1 clause=0 result=agreed backend=mlx bestIndex=0 readingIndex=0 "
                "winner>=8=false latencyMs=60",
                "outcome id=1 result=corrected sweep=done clauses=2 landed=1 latencyMs=100",
            }));
}

TEST_F(CorrectionPassTest, FinalOutcomePrecedence) {
  struct Case {
    std::optional<std::int64_t> last;
    std::optional<std::int64_t> first;
    CorrectionOutcome outcome;
  };
  // One correction outweighs an agreement, and one agreement outweighs a decline. The last clause
  // is asked first and has two candidates, so index 5 lies past its end, as -1 lies before the
  // start of the other list.
  const Case cases[] = {
      {0, 0, CorrectionOutcome::agreed},
      {std::nullopt, std::nullopt, CorrectionOutcome::declined},
      {std::nullopt, 0, CorrectionOutcome::agreed},
      {0, 2, CorrectionOutcome::corrected},
      // An index outside the candidates is no answer.
      {5, -1, CorrectionOutcome::declined},
  };
  start();
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    provider->queueRank(c.last);
    provider->queueRank(c.first);
    ++id;
    send(snapshot(id, twoClauses(), "前文", id));
    settle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().outcome, c.outcome) << id;
    EXPECT_TRUE(events.back().isFinal);
  }
  EXPECT_EQ(events.back().clauseTexts.size(), 0U);
  EXPECT_EQ(coordinator->lastRank()->chosenIndex, std::nullopt);
}

TEST_F(CorrectionPassTest, SingleCandidateGateSkipsTheContextRead) {
  int reads = 0;
  start({}, [&](LLMCorrectionCoordinator::Options& o) {
    o.richContext = [&](std::int64_t, std::int64_t) {
      ++reads;
      return RichContextAnswer::unavailable();
    };
  });
  send(snapshot(3, {clauseOf(keysOf({"hao"}), "好")}));
  settle();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], (CorrectionEvent{3, "好", std::nullopt, {}, LLMBackendID::mlx,
                                        CorrectionOutcome::singleCandidate, true}));
  EXPECT_EQ(reads, 0);
  // The gate answers before any context is read, so the context length is 0 even though the
  // snapshot carries 前文. The subscriber still gets a final event.
  EXPECT_EQ(coordinator->lastRank(),
            (RankTelemetry{CorrectionOutcome::singleCandidate, 0, 1, std::nullopt, 0, false}));
  EXPECT_EQ(rankLog(), (std::vector<std::string>{
                           "skip id=3 reason=singleCandidate syllables=1 candidates=1"}));
  EXPECT_TRUE(provider->calls().empty());
}

TEST_F(CorrectionPassTest, NoContextGateStopsALoneSyllableInAnEmptyField) {
  start();
  // 你 has two readings and so gets past the single-candidate gate; the missing context is what
  // stops it.
  send(snapshot(1, {clauseOf(ni, "你")}, ""));
  settle();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].outcome, CorrectionOutcome::noContext);
  EXPECT_EQ(rankLog().back(), "skip id=1 reason=noContext candidates=2");
  EXPECT_TRUE(provider->rankRequests().empty());

  // Any text before it, or a second syllable, goes on to the sweep.
  provider->queueRank(1);
  send(snapshot(2, {clauseOf(ni, "你")}, "我说", 2));
  settle();
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::corrected);
  provider->queueRank(0);
  send(snapshot(3, {clauseOf(tamf, "他们")}, "", 3));
  settle();
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::agreed);
  EXPECT_EQ(provider->rankRequests().size(), 2U);
}

TEST_F(CorrectionPassTest, HanziGateLogsAndSendsNothing) {
  start();
  send(snapshot(9, {literalOf("abc")}));
  settle();
  // Unlike the two gates above, this one sends no event at all, so a listener cannot count on a
  // final event for each snapshot.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(rankLog(), (std::vector<std::string>{"skip id=9 reason=belowHanziGate hanzi=0 min=1"}));
  provider->queueRank(0);
  send(snapshot(10, twoClauses()));
  settle();
  EXPECT_EQ(events.size(), 1U);
}

TEST_F(CorrectionPassTest, WriteThatLandsEndsTheRequest) {
  start(writer(), [&](LLMCorrectionCoordinator::Options& o) {
    o.validator = testing::smallValidator();
    o.richContext = [](std::int64_t before, std::int64_t after) {
      EXPECT_EQ(before, 200);
      EXPECT_EQ(after, 80);
      return RichContextAnswer::read(RichContext("开头", "后面", "窗口"));
    };
  });
  engine->readings(zdjm, {{"再见", -1}, {"在见", -2}, {"再建", -3}, {"在建", -4}});
  // The reply is cut to its first line and loses the closing 。 that the composition does not have,
  // which leaves 他们，在见.
  provider->queueCorrect("他们，在见。\n解释", 120ms);
  send(snapshot(4, twoClauses()));
  settle();
  ASSERT_EQ(events.size(), 1U);
  // A write sets the text of both clauses, so the unchanged 他们 is listed too; a sweep lists just
  // the readings that landed.
  EXPECT_EQ(events[0], (CorrectionEvent{4, "他们，再见", std::string("他们，在见"),
                                        {{0, "他们"}, {1, "在见"}}, LLMBackendID::remote,
                                        CorrectionOutcome::written, true}));
  EXPECT_TRUE(provider->rankRequests().empty());
  const auto writes = provider->correctRequests();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0],
            CorrectionRequest(4, "窗口 开头", tamf + "，" + zdjm, "他们，再见", 18,
                              std::string("ta men ， zai jian"),
                              std::vector<std::string>{"他们，再见", "她们，再见", "他们，在见",
                                                       "它们，再见"},
                              ""));
  // The 6 counts the whole plan: the base, two alternatives for 他们 and three for 再见, of which the
  // request carried the first four texts. The 5 is the length of 窗口 开头, space included.
  EXPECT_EQ(coordinator->lastRank(),
            (RankTelemetry{CorrectionOutcome::written, 120, 6, std::nullopt, 5, true}));
  EXPECT_EQ(coordinator->serviceTimeEWMA(), 120.0);
  EXPECT_EQ(rankLog(),
            (std::vector<std::string>{
                "context id=4 source=ax beforeLen=2 afterLen=2 latencyMs=0 composition=1",
                "write id=4 backend=remote syllables=4 clauses=2 contextLen=5 contextSource=ax",
                "outcome id=4 result=written backend=remote candidates=6 latencyMs=120"}));

  // A write equal to the base text is an answer in itself: the request ends as agreed and no sweep
  // follows.
  provider->queueCorrect("他们，再见");
  send(snapshot(5, twoClauses()));
  settle();
  EXPECT_EQ(events.back(), (CorrectionEvent{5, "他们，再见", std::nullopt, {}, LLMBackendID::remote,
                                            CorrectionOutcome::agreed, true}));
  EXPECT_TRUE(provider->rankRequests().empty());
}

TEST_F(CorrectionPassTest, RejectedOrDeclinedWriteFallsBackToTheSweep) {
  start(writer(),
        [&](LLMCorrectionCoordinator::Options& o) { o.validator = testing::smallValidator(); });
  provider->queueCorrect("他们再见");  // the separator is gone
  provider->queueRank(0, 10ms);
  provider->queueRank(0, 10ms);
  send(snapshot(1, twoClauses()));
  settle();
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::agreed);
  // The reason is masked in the log, so the line shows that a reply was rejected but not why.
  EXPECT_EQ(rankLog()[1], "write id=1 result=rejected reason=<private> latencyMs=0");

  // A declined write of 300 ms and a first rank of 200 ms make one sample.
  const auto before = coordinator->serviceTimeEWMA();
  provider->queueCorrect(std::nullopt, 300ms);
  provider->queueRank(std::nullopt, 200ms);
  provider->queueRank(std::nullopt, 50ms);
  send(snapshot(2, twoClauses(), "前文", 2));
  settle();
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::declined);
  EXPECT_EQ(coordinator->lastRank()->latencyMs, 550);
  // The write's time is carried into the first rank's sample and not counted on its own. From an
  // average of 10, the sample of 500 gives 7 + 150 = 157, and the rank of 50 then gives 109.9 + 15
  // = 124.9.
  EXPECT_EQ(coordinator->serviceTimeEWMA(),
            LLMCorrectionCoordinator::updatedAverage(
                LLMCorrectionCoordinator::updatedAverage(before, 500), 50));
  EXPECT_NE(std::find(rankLog().begin(), rankLog().end(),
                      "write id=2 result=declined latencyMs=300"),
            rankLog().end());
}

TEST_F(CorrectionPassTest, WriterWithoutValidatorIsRankedOnly) {
  start(writer());
  provider->queueRank(0);
  provider->queueRank(0);
  send(snapshot(1, twoClauses()));
  settle();
  EXPECT_TRUE(provider->correctRequests().empty());
  EXPECT_EQ(provider->rankRequests().size(), 2U);
  // The error is the first record, ahead of the request's own lines. A written reply needs a
  // validator to be accepted, so without one the write step is left out and the queued ranks are
  // used.
  const auto errors = logs.sink().records();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].level, platform::LogLevel::error);
  EXPECT_EQ(errors[0].message,
            "backend remote writes before ranking but no validator is wired — ranking only");
}

TEST_F(CorrectionPassTest, RefusedContextLendsNoTextToTheProvider) {
  start({}, [](LLMCorrectionCoordinator::Options& o) {
    o.richContext = [](std::int64_t, std::int64_t) { return RichContextAnswer::refused(); };
  });
  provider->queueRank(0);
  provider->queueRank(0);
  send(snapshot(1, twoClauses(), "密码前文"));
  settle();
  const auto ranks = provider->rankRequests();
  ASSERT_EQ(ranks.size(), 2U);
  // Refused is stricter than unavailable: the snapshot's own preceding text is dropped as well.
  // Text of the composition itself is still sent, so 再见 keeps 他们， before it.
  EXPECT_EQ(ranks[0].precedingContext, "他们，");
  EXPECT_EQ(ranks[1].precedingContext, "");
  EXPECT_EQ(ranks[1].followingContext, "，再见");
  EXPECT_EQ(rankLog()[0], "context id=1 source=refused beforeLen=0 afterLen=0 latencyMs=0 composition=1");
  // A lone syllable in a refused field has no context at all.
  send(snapshot(2, {clauseOf(ni, "你")}, "密码前文", 2));
  settle();
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::noContext);
}

TEST_F(CorrectionPassTest, ClausesWithoutAChoiceAreNotRanked) {
  start();
  // 好 has one reading; 你 is ranked because 好 precedes it.
  provider->queueRank(0);
  send(snapshot(1, {clauseOf(keysOf({"hao"}), "好"), clauseOf(ni, "你", std::string("。"))}, ""));
  settle();
  const auto ranks = provider->rankRequests();
  // 好 is not ranked but still counts as a second syllable, so the empty field does not stop the
  // request.
  ASSERT_EQ(ranks.size(), 1U);
  EXPECT_EQ(ranks[0].precedingContext, "好");
  EXPECT_EQ(ranks[0].followingContext, "。");
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::agreed);
}

TEST_F(CorrectionPassTest, WithoutSubscriberThePassStillRecords) {
  start();
  stream.cancel();
  coordinator->subscribe(5).cancel();  // a new subscriber that listens to nothing
  provider->queueRank(1, 30ms);
  provider->queueRank(0, 30ms);
  send(snapshot(1, twoClauses()));
  settle();
  EXPECT_TRUE(events.empty());
  // Telemetry and the average belong to the pass and not to delivery, so both are kept with no one
  // listening.
  EXPECT_EQ(coordinator->lastRank()->outcome, CorrectionOutcome::corrected);
  EXPECT_TRUE(coordinator->serviceTimeEWMA().has_value());
}

TEST_F(CorrectionPassTest, ChosenReadingsDeepInTheListAreLogged) {
  std::vector<std::pair<std::string, double>> many;
  const char* texts[] = {"他们", "她们", "它们", "塔们", "踏们", "獭们", "蹋们", "拓们", "沓们", "挞们"};
  for (int i = 0; i < 10; ++i) many.emplace_back(texts[i], -1.0 - i);
  engine->readings(tamf, many);
  start();
  // Index 8 is 沓们, which just meets the mark and turns winner>=8 to true in the log.
  provider->queueRank(8);
  send(snapshot(1, {clauseOf(tamf, "他们")}));
  settle();
  EXPECT_EQ(rankLog()[1],
            "outcome id=1 clause=0 result=corrected backend=mlx bestIndex=8 readingIndex=8 "
            "winner>=8=true latencyMs=0");
  // A reading in force outside the readings logs readingIndex 0.
  provider->queueRank(0);
  CompositionSnapshot s = snapshot(2, {clauseOf(tamf, "他们")}, "前文", 2);
  // 怹们 is not among the ten readings, so it leads the ranking as index 0; choosing 0 keeps it, and
  // the sweep agrees.
  s.overrides = {{0, "怹们"}};
  send(s);
  settle();
  EXPECT_EQ(rankLog().back().find("outcome id=2 result=agreed"), 0U);
}

}  // namespace
}  // namespace brevanto
