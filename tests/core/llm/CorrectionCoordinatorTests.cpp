/*
 * Checks the coordinator's rules around a pass: how long it waits, what it reads once and keeps,
 * and what remains after a cancel, a provider swap or a change of subscriber. Held provider calls
 * stop a pass at a known point, the test acts, and settle() waits for the end before results are
 * compared. The last group covers the deep search, which follows the sweep, scores the provider's
 * finds with the engine and caches them by context and keys.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/runtime/Continuation.h"
#include "tests/core/llm/CoordinatorTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::clauseOf;
using testing::CoordinatorHarness;
using testing::keysOf;
using Op = testing::ScriptedProvider::Operation;
using C = LLMCorrectionCoordinator;

class CorrectionCoordinatorTest : public ::testing::Test, protected CoordinatorHarness {};

TEST(CorrectionCoordinatorRulesTest, AdaptiveDebounceFollowsHalfTheAverage) {
  struct Case {
    std::optional<double> average;
    C::Duration wait;
  };
  // The wait is half the average, kept between 180 and 500 ms, with fractions cut off: 850 gives
  // 425, 200 gives 100 and so 180, and 999.9 gives 499.95 and so 499. 1e300 fits no millisecond
  // count, so the ceiling has to apply before the conversion.
  const Case cases[] = {{std::nullopt, 180ms}, {200.0, 180ms}, {800.0, 400ms},
                        {3000.0, 500ms},       {850.0, 425ms}, {1e300, 500ms},
                        {361.9, 180ms},        {999.9, 499ms}};
  for (const Case& c : cases) {
    EXPECT_EQ(C::adaptiveDebounce(c.average, C::defaultDebounce, C::defaultDebounceCeiling), c.wait)
        << c.average.value_or(-1);
  }
  // The first sample becomes the average; later ones weigh 0.3, so 1000 and then 500 give 700 +
  // 150 = 850. Samples of zero or less are ignored and do not even start an average.
  EXPECT_EQ(C::updatedAverage(std::nullopt, 1000), 1000.0);
  EXPECT_EQ(C::updatedAverage(C::updatedAverage(std::nullopt, 1000), 500), 850.0);
  EXPECT_EQ(C::updatedAverage(850.0, 0), 850.0);
  EXPECT_EQ(C::updatedAverage(std::nullopt, -5), std::nullopt);
}

TEST(CorrectionCoordinatorRulesTest, SearchSyllablesNeedOneHanziPerKeyPair) {
  testing::TableEngine engine;
  const std::string tamf = keysOf({"ta", "men"});
  engine.singles(keysOf({"ta"}), {"他", "她"}).singles(keysOf({"men"}), {"们"});
  CompositionClause clause;
  clause.rawPinyin = tamf;
  clause.currentReading = "他们";
  EXPECT_EQ(C::searchSyllables(clause, engine, UserBoostOverlay::empty()),
            (std::vector<std::vector<std::string>>{{"他", "她"}, {"们"}}));
  struct Case {
    std::string keys;
    std::string reading;
  };
  // In turn: three syllables for two characters, a letter in the reading, half a key pair, nothing
  // at all, and a syllable for which the engine has no single characters.
  const Case none[] = {{tamf + keysOf({"ta"}), "他们"}, {tamf, "他a"}, {"t", "他"},
                       {"", ""}, {keysOf({"ta", "zai"}), "他在"}};
  for (const Case& c : none) {
    clause.rawPinyin = c.keys;
    clause.currentReading = c.reading;
    EXPECT_EQ(C::searchSyllables(clause, engine, UserBoostOverlay::empty()), std::nullopt)
        << c.keys;
  }
}

TEST_F(CorrectionCoordinatorTest, DebounceFollowsTheServiceTime) {
  start();
  provider->queueRank(0, 800ms);
  provider->queueRank(0, 800ms);
  send(snapshot(1, twoClauses(), "前文", 1, false));
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(179ms);
  EXPECT_TRUE(provider->calls().empty());
  clock.advance(1ms);
  settle();
  EXPECT_EQ(provider->rankRequests().size(), 2U);
  // Two samples of 800 ms leave the average at 800, and half of that is the next wait.
  EXPECT_EQ(coordinator->serviceTimeEWMA(), 800.0);
  EXPECT_EQ(coordinator->adaptiveDebounce(), 400ms);

  // A newer snapshot during the wait leaves no trace of the older one.
  logs.sink().clear();
  send(snapshot(2, twoClauses(), "前文", 1, false));
  ASSERT_TRUE(clock.waitForSleepers(1));
  provider->queueRank(0);
  provider->queueRank(0);
  // Replaces request 2 while it sleeps, so the two queued ranks serve request 3. Requests 1 and 3
  // send one final event each, which makes two events in all.
  send(snapshot(3, twoClauses(), "前文", 1, false));
  passDebounce(400ms);
  settle();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events.back().requestID, 3U);
  for (const std::string& line : rankLog()) EXPECT_EQ(line.find("id=2 "), std::string::npos) << line;
}

TEST_F(CorrectionCoordinatorTest, CancelPendingDuringTheWaitSendsNothing) {
  start();
  send(snapshot(1, twoClauses(), "前文", 1, false));
  ASSERT_TRUE(clock.waitForSleepers(1));
  coordinator->cancelPending();
  settle();
  // Moving far past the debounce shows that no sleeper is left that could still start the pass.
  clock.advance(1s);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_EQ(coordinator->lastRank(), std::nullopt);
}

TEST_F(CorrectionCoordinatorTest, RichContextIsReadOncePerComposition) {
  std::atomic<int> reads = 0;
  std::atomic<bool> empty = false;
  // The callback holds references to locals that die before the harness does, so the test has to
  // settle before it returns.
  start({}, [&](C::Options& o) {
    o.richContext = [&](std::int64_t, std::int64_t) {
      ++reads;
      return empty ? RichContextAnswer::unavailable()
                   : RichContextAnswer::read(RichContext("前面输入", "后面", ""));
    };
  });
  provider->onRank([](const RankingRequest&) { return RankingResult{0, std::nullopt}; });
  CompositionSnapshot first = snapshot(1, twoClauses(), "会话", 7);
  first.paintedPreedit = PaintedPreedit{"输入", ""};
  send(first);
  settle();
  // The composition id is the same, so the context of request 1 is used again. This snapshot sets
  // no painted text and still gets 前面, so what is kept is the text after the cut.
  send(snapshot(2, twoClauses(), "会话", 7));
  settle();
  EXPECT_EQ(reads.load(), 1);
  const auto ranks = provider->rankRequests();
  // The painted marked text is cut from the end of the text before.
  EXPECT_EQ(ranks.back().precedingContext, "前面");
  // The sweep starts at the last clause, so the front request is the one directly followed by the
  // text after the caret.
  EXPECT_EQ(ranks.front().followingContext, "后面");
  std::size_t contextLines = 0;
  for (const auto& line : rankLog()) contextLines += line.rfind("context ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(contextLines, 1U);

  // An empty read is cached too; a new composition reads again.
  empty = true;
  send(snapshot(3, twoClauses(), "会话", 8));
  settle();
  send(snapshot(4, twoClauses(), "会话", 8));
  settle();
  EXPECT_EQ(reads.load(), 2);
  // An unavailable context falls back to the snapshot's own preceding text.
  EXPECT_EQ(provider->rankRequests().back().precedingContext, "会话");
  EXPECT_EQ(coordinator->lastRank()->contextFromAccessibility, false);
}

TEST_F(CorrectionCoordinatorTest, AReadOvertakenByANewerRequestIsNotCached) {
  runtime::Continuation<bool> go;
  std::atomic<int> reads = 0;
  std::atomic<bool> reading = false;
  start({}, [&](C::Options& o) {
    o.richContext = [&](std::int64_t, std::int64_t) {
      if (++reads == 1) {
        reading = true;
        go.wait(std::stop_token());  // ignores the stop, as a slow reader may
      }
      return RichContextAnswer::read(RichContext("早", "", ""));
    };
  });
  provider->onRank([](const RankingRequest&) { return RankingResult{0, std::nullopt}; });
  send(snapshot(1, twoClauses(), "", 7));
  while (!reading) std::this_thread::sleep_for(1ms);
  // The second request has to come while the first is inside the callback; sent sooner, it could
  // replace the first before any read, and the count below would be 1.
  send(snapshot(2, twoClauses(), "", 7));
  go.resume(true);
  settle();
  // One composition is read twice here because the result of the overtaken read was not kept.
  EXPECT_EQ(reads.load(), 2);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].requestID, 2U);
}

TEST_F(CorrectionCoordinatorTest, CancellationAtEachModelCall) {
  start(writer(), [](C::Options& o) { o.validator = testing::smallValidator(); });
  // At the write: no sample, no event, lastRank unchanged.
  provider->hold(Op::correct);
  send(snapshot(1, twoClauses()));
  ASSERT_TRUE(provider->waitUntilHeld(Op::correct));
  // The hold is still in place when settle() runs, so the stop alone ends the held write.
  coordinator->cancelPending();
  settle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(coordinator->serviceTimeEWMA(), std::nullopt);
  EXPECT_EQ(coordinator->lastRank(), std::nullopt);

  // At a rank of the sweep that ignores its stop: the newer request cancels
  // the task, the rank's latency (with the declined write carried) is still
  // sampled, and nothing is delivered for it.
  provider->release(Op::correct);
  provider->queueCorrect(std::nullopt, 100ms);
  // With false the held rank ignores the stop and still returns its answer after the request has
  // been replaced.
  provider->hold(Op::rank, false);
  provider->queueRank(1, 200ms);
  send(snapshot(2, twoClauses()));
  ASSERT_TRUE(provider->waitUntilHeld(Op::rank));
  // 好 has one candidate and ends at the gate without a model call, so the average below comes from
  // the old pass alone: 100 + 200 = 300.
  coordinator->onCompositionChanged(snapshot(3, {clauseOf(keysOf({"hao"}), "好")}));
  provider->release(Op::rank);
  settle();
  EXPECT_EQ(coordinator->serviceTimeEWMA(), 300.0);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].requestID, 3U);
  EXPECT_EQ(events[0].outcome, CorrectionOutcome::singleCandidate);
  for (const auto& line : rankLog()) EXPECT_EQ(line.rfind("dropped", 0), std::string::npos) << line;
}

TEST_F(CorrectionCoordinatorTest, SetProviderDuringAPass) {
  start();
  provider->hold(Op::rank);
  send(snapshot(1, twoClauses()));
  ASSERT_TRUE(provider->waitUntilHeld(Op::rank));
  auto old = provider;
  auto next = std::make_shared<testing::ScriptedProvider>(writer(LLMBackendID::hosted));
  // The swap releases the old provider once and cancels the pass held in it; settle() returns
  // although the test never lets the rank go.
  coordinator->setProvider(next);
  EXPECT_EQ(old->releaseCount(), 1);
  settle();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(coordinator->lastRank(), std::nullopt);
  EXPECT_TRUE(coordinator->searchCacheOrder().empty());
  EXPECT_EQ(logs.messages("model"),
            (std::vector<std::string>{"provider swapped from=mlx to=hosted"}));
  EXPECT_EQ(coordinator->currentBackendStatus().id, LLMBackendID::hosted);
}

TEST_F(CorrectionCoordinatorTest, SubscriptionTickets) {
  start();
  auto seven = coordinator->subscribe(7);
  // Tickets only move forward: 5 after 7 gets a stream that is already finished, and 7 keeps its
  // place.
  auto five = coordinator->subscribe(5);
  EXPECT_TRUE(five.isFinished());
  EXPECT_FALSE(seven.isFinished());
  EXPECT_TRUE(stream.isFinished());  // ticket 1 was replaced
  auto eight = coordinator->subscribe();
  EXPECT_TRUE(seven.isFinished());
  EXPECT_FALSE(eight.isFinished());

  testing::CoordinatorHarness fresh;
  fresh.start();  // subscribes with ticket 1
  // An equal ticket is refused as well; a new one has to be higher.
  EXPECT_TRUE(fresh.coordinator->subscribe(1).isFinished());
}

TEST_F(CorrectionCoordinatorTest, ANewSubscriberTakesOverMidPass) {
  start();
  provider->hold(Op::rank);
  provider->queueRank(1);
  provider->queueRank(0);
  send(snapshot(1, twoClauses()));
  ASSERT_TRUE(provider->waitUntilHeld(Op::rank));
  std::vector<CorrectionEvent> taken;
  // Ticket 2 is taken while the first rank is held, so both the landing of 在见 and the final event
  // come after the change and the old listener gets neither.
  auto next = coordinator->subscribe(2);
  next.listen(loop, [&](CorrectionEvent e) { taken.push_back(std::move(e)); });
  provider->release(Op::rank);
  settle();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(taken.size(), 2U);
  EXPECT_FALSE(taken[0].isFinal);
  EXPECT_TRUE(taken[1].isFinal);
}

TEST_F(CorrectionCoordinatorTest, BackendStatusAsksInOrder) {
  testing::ScriptedProvider::Config config;
  config.id = LLMBackendID::foundationModels;
  config.availability = LLMProviderAvailability::unavailable("rateLimited");
  config.modelName = "系统模型";
  // The pass's end tells whoever shows the status to look again.
  std::atomic<int> passesEnded = 0;
  start(config, [&](C::Options& o) { o.passEnded = [&] { ++passesEnded; }; });
  provider->queueRank(0);
  provider->queueRank(0);
  send(snapshot(1, twoClauses()));
  settle();
  // Two clauses were ranked, yet the callback runs once for the whole pass.
  EXPECT_EQ(passesEnded.load(), 1);
  const LLMRuntimeStatus status = coordinator->currentBackendStatus();
  EXPECT_EQ(status, (LLMRuntimeStatus{LLMBackendID::foundationModels,
                                      LLMProviderAvailability::unavailable("rateLimited"),
                                      LLMModelLifecycle::failed("rateLimited"),
                                      std::string("系统模型"), coordinator->lastRank()}));
  EXPECT_TRUE(status.lastRank.has_value());
  auto calls = provider->calls();
  calls.erase(std::remove(calls.begin(), calls.end(), "rank"), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"availability", "lifecycle", "availability"}));
  coordinator->prewarm();
  EXPECT_EQ(provider->calls().back(), "prewarm");
}

class DeepSearchTest : public ::testing::Test, protected CoordinatorHarness {
 protected:
  void SetUp() override {
    // 他们 alone, with one reading so the sweep has nothing to rank.
    engine->readings(tamf, {{"他们", -1}});
    // 塔们 gets no score here, which later makes it a find that cannot be ranked.
    engine->score("她们", tamf, -2).score("它们", tamf, -3);
    engine->singles(keysOf({"ta"}), {"他", "她", "它"}).singles(keysOf({"men"}), {"们"});
    engine->singles(keysOf({"zai"}), {"再", "在"}).singles(keysOf({"jian"}), {"见"});
    start(searcher());
  }
  // The id also serves as composition id, so requests with new ids count as new compositions.
  CompositionSnapshot clause(std::uint64_t id, std::string preceding = "前文") {
    return snapshot(id, {clauseOf(tamf, "他们"), clauseOf(zdjm, "再见")}, preceding, id);
  }
};

TEST_F(DeepSearchTest, FindsAreScoredRankedAndCached) {
  engine->readings(zdjm, {{"再见", -1}});
  // Two parts, so the plan has candidates: 再见 gets a second reading.
  engine->readings(zdjm, {{"再见", -1}, {"在见", -2}});
  provider->queueRank(0);                                    // sweep: 再见 stays
  provider->queueSearch(std::vector<std::string>{"在见"});   // deep, clause 1
  provider->queueRank(std::nullopt);                         // its deep rank declines
  provider->queueSearch(std::vector<std::string>{"他们", "她们", "塔们"});  // clause 0
  provider->queueRank(1, 30ms);                              // 她们 wins
  send(clause(1));
  settle();
  const auto searches = provider->searchRequests();
  // The deep search also goes from the last clause to the first, so index 1 is the clause 他们, with
  // nothing but the snapshot's text before it.
  ASSERT_EQ(searches.size(), 2U);
  EXPECT_EQ(searches[1].precedingContext, "前文");
  EXPECT_EQ(searches[1].syllables, (std::vector<std::vector<std::string>>{{"他", "她", "它"}, {"们"}}));
  EXPECT_EQ(searches[1].beamWidth, 8);
  EXPECT_EQ(searches[1].results, 8);
  const auto ranks = provider->rankRequests();
  ASSERT_EQ(ranks.size(), 3U);
  // Of the three finds, 他们 is already in force and 塔们 has no score, which leaves 她们 as the one new
  // candidate: found=3 and new=1 in the log.
  EXPECT_EQ(ranks[2].candidates, (std::vector<NBestCandidate>{{"他们", -1, {}}, {"她们", -2, {}}}));
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].clauseTexts, (std::map<std::int64_t, std::string>{{0, "她们"}}));
  EXPECT_EQ(events[1].outcome, CorrectionOutcome::corrected);
  EXPECT_EQ(events[1].corrected, "她们再见");
  const auto lines = rankLog();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "search id=1 clause=0 found=3 new=1 latencyMs=0"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "outcome id=1 clause=0 result=corrected pass=deep bestIndex=1"),
            lines.end());
  // Deep ranks never feed the average; the sweep's rank of 0 ms did not either.
  EXPECT_EQ(coordinator->serviceTimeEWMA(), std::nullopt);
  EXPECT_EQ(coordinator->lastRank()->latencyMs, 30);
  // Two candidates each for the sweep's rank of 再见, its deep rank and the deep rank of 他们; the
  // latency above is 0 + 0 + 30.
  EXPECT_EQ(coordinator->lastRank()->candidateCount, 2 + 2 + 2);

  // The same clauses in the same context: no search, cached finds ranked.
  provider->queueRank(0);
  provider->queueRank(0);
  provider->queueRank(0);
  send(snapshot(2, {clauseOf(tamf, "他们"), clauseOf(zdjm, "再见")}, "前文", 2));
  settle();
  EXPECT_EQ(provider->searchRequests().size(), 2U);
  EXPECT_EQ(rankLog().back(), "outcome id=2 result=agreed sweep=done clauses=2 landed=0 latencyMs=0");
}

TEST_F(DeepSearchTest, MissingFindsAreLoggedAndNotCached) {
  engine->readings(zdjm, {{"再见", -1}, {"在见", -2}});
  // No search is queued, so the provider gives no answer, logged as found=-1. That differs from an
  // empty list, which counts as an answer and is cached.
  provider->queueRank(0);
  send(clause(1));
  settle();
  const auto lines = rankLog();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "search id=1 clause=0 found=-1 new=0 latencyMs=0"),
            lines.end());
  EXPECT_EQ(provider->rankRequests().size(), 1U);
  EXPECT_TRUE(coordinator->searchCacheOrder().empty());
  // A deep rank of 0 or none does not change the outcome of a sweep that
  // ranked nothing.
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::agreed);
}

TEST_F(DeepSearchTest, SearchCacheKeepsTheLatest64Keys) {
  engine->readings(zdjm, {{"再见", -1}, {"在见", -2}});
  provider->onRank([](const RankingRequest&) { return RankingResult{0, std::nullopt}; });
  // A request adds two keys, last clause first: 65 requests make 130, and dropping the oldest 66
  // removes requests 1 to 33. What is left begins with 再见 of request 34 and ends with 他们 of
  // request 65.
  for (std::uint64_t i = 1; i <= 65; ++i) {
    provider->queueSearch(std::vector<std::string>{});
    provider->queueSearch(std::vector<std::string>{});
    send(clause(i, "文" + std::to_string(i)));
    settle();
  }
  const auto order = coordinator->searchCacheOrder();
  ASSERT_EQ(order.size(), 64U);
  EXPECT_EQ(order.front(), (C::SearchKey{"文34他们", zdjm}));
  EXPECT_EQ(order.back(), (C::SearchKey{"文65", tamf}));
  EXPECT_EQ(coordinator->cachedSearch({"文1", tamf}), std::nullopt);
  EXPECT_EQ(coordinator->cachedSearch({"文65", tamf}), std::vector<std::string>{});
}

}  // namespace
}  // namespace brevanto
