/*
 * Checks how the provider turns ranking, search, polish, completion and correction requests into
 * runner calls, and how it declines when one fails. A scripted runner stands behind a real
 * provider on a manual clock, so time limits and idle unloading happen when a test advances the
 * clock. Requests run on spawned tasks where a test must act in the middle of a call; it waits
 * until the runner has been reached, then moves the clock or opens a latch. Outcomes are read from
 * the result, the captured log lines and the runner's counters.
 */
#include "llm/local/MLXCorrectionProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"
#include "tests/llm/local/LocalTestSupport.h"

namespace brevanto::llm {
namespace {

using namespace std::chrono_literals;
using testing::Latch;
using testing::ScriptedRunner;

// The context defaults to a non-empty text before and nothing after; the id is what the log lines
// repeat.
RankingRequest rankingOf(std::uint64_t id, std::vector<std::pair<std::string, double>> candidates,
                         std::string preceding = "前文", std::string following = "") {
  RankingRequest request;
  request.requestID = id;
  request.precedingContext = std::move(preceding);
  request.followingContext = std::move(following);
  for (auto& [text, score] : candidates) {
    NBestCandidate candidate;
    candidate.text = text;
    candidate.score = score;
    request.candidates.push_back(candidate);
  }
  return request;
}

// The unit is a whole UTF-8 string because a Chinese character takes several bytes, which
// std::string's fill constructor cannot repeat.
std::string repeated(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// Waits in real time (a guard) until `done` holds.
template <class F>
bool eventually(F done) {
  // Gives up after 2000 sleeps of at least 1 ms each, two seconds or more. The condition is tested
  // once more on return, so one that comes true in the last sleep still counts.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

class ProviderTest : public ::testing::Test {
 protected:
  // Called by the tests rather than from SetUp, so hooks and the suffix limit can be set first.
  // The provider holds the runner it was given: after replacing `runner`, call this again.
  void make(std::int64_t suffixMaxChars = MLXCorrectionProvider::defaultScoringSuffixMaxChars) {
    provider = std::make_unique<MLXCorrectionProvider>(
        runner, CorrectionPromptBuilder(), 720s, 2s, 4s, 1.0, suffixMaxChars, clock,
        [this](const ModelLoadProgress& p) {
          // A load may run on a spawned task, so its reports are collected under the lock.
          std::lock_guard lock(mutex);
          progress.push_back(p);
        });
  }
  // The progress sink uses `mutex` and `progress`, which are declared after the provider and would
  // be destroyed before it. Resetting the provider here ends its use of them first.
  void TearDown() override { provider.reset(); }

  platform::ScopedLogCapture logs;
  runtime::ManualClock clock;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::unique_ptr<MLXCorrectionProvider> provider;
  std::mutex mutex;
  std::vector<ModelLoadProgress> progress;
};

TEST_F(ProviderTest, ASingleCandidateIsDeclinedWithoutLoading) {
  make();
  EXPECT_EQ(provider->rank(rankingOf(7, {{"他们", 0}})), std::nullopt);
  EXPECT_EQ(logs.messages("rank"), std::vector<std::string>{"mlx declined id=7 reason=singleCandidate candidates=1"});
  // An empty list is declined the same way, and neither request costs a load.
  EXPECT_EQ(provider->rank(rankingOf(8, {})), std::nullopt);
  EXPECT_EQ(runner->loads, 0);
  EXPECT_EQ(provider->state(), MLXModelState::unloaded());
}

TEST_F(ProviderTest, RankingAddsTheWeightedEngineScoreAndKeepsTheFirstStrictMaximum) {
  struct Case {
    std::vector<double> ll;
    std::vector<double> engine;
    std::int64_t best;
  };
  const Case cases[] = {
      {{-10, -12, -11}, {0, 3, 1}, 1},  // totals -10, -9, -10
      {{-5, -5}, {0, 0}, 0},            // a tie keeps the earlier
      {{-6, -4, -4}, {0, -1, -1}, 1},   // totals -6, -5, -5: the first of the tie
      {{-3, -2}, {0, 0}, 1},
  };
  make();
  for (const Case& c : cases) {
    // The scores are copied into the hook, which stays installed after this case has gone.
    runner->onScore = [ll = c.ll](std::stop_token) { return ll; };
    std::vector<std::pair<std::string, double>> candidates;
    for (std::size_t i = 0; i < c.ll.size(); ++i) candidates.push_back({"候" + std::to_string(i), c.engine[i]});
    const auto result = provider->rank(rankingOf(1, candidates));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bestIndex, c.best);
    EXPECT_EQ(result->scores, c.ll);  // the raw log-likelihoods, not the totals
  }
  // Four rankings shared the load that the first one caused.
  EXPECT_EQ(runner->loads, 1);
  EXPECT_EQ(provider->state(), MLXModelState::ready());
}

TEST_F(ProviderTest, RankingSendsTheLast120CharactersAndTheFirstSuffixCharacters) {
  make();
  // This context has 122 characters, so the two leading ones fall away. The limit counts
  // characters: the 120 that remain are 360 bytes.
  const std::string before = "开头" + repeated("字", 120);
  const std::string after = repeated("后", 80) + "尾巴";
  provider->rank(rankingOf(1, {{"他们", 0}, {"她们", 0}}, before, after));
  auto call = runner->calls().back();
  EXPECT_EQ(call.context, repeated("字", 120));
  EXPECT_EQ(call.suffix, repeated("后", 80));
  EXPECT_EQ(call.candidates, (std::vector<std::string>{"他们", "她们"}));

  // A fresh runner starts with no recorded calls. With a suffix limit of 0 the text after the
  // cursor is not sent at all.
  runner = std::make_shared<ScriptedRunner>();
  make(0);
  provider->rank(rankingOf(1, {{"他们", 0}, {"她们", 0}}, before, after));
  EXPECT_EQ(runner->calls().back().suffix, "");
}

TEST_F(ProviderTest, RunnerFailuresAndTimeOutsAreDeclinesThatNameTheirReason) {
  make();
  // The scoring of this build that is not there yet, or any runner error.
  runner->onScore = [](std::stop_token) -> std::vector<double> {
    throw std::logic_error("candidate scoring is not built");
  };
  // For a ranking, an error from the runner is logged with the same reason as a real time-out,
  // though no time has passed on the manual clock.
  EXPECT_EQ(provider->rank(rankingOf(3, {{"a", 0}, {"b", 0}})), std::nullopt);
  EXPECT_EQ(logs.messages("rank").back(), "mlx declined id=3 reason=timeout timeoutMs=2000 candidates=2");
  EXPECT_EQ(provider->searchClause({4, "前文", {{"他"}}, 8, 8}), std::nullopt);
  EXPECT_EQ(logs.messages("rank").back(), "mlx search declined id=4 reason=timeoutOrFailure timeoutMs=2000");

  // A runner that answers only when stopped: the time runs out first.
  std::atomic<bool> stopped = false;
  // Blocks on a latch that nobody opens, so only a stop request lets the runner answer. `stopped`
  // then shows that the provider told the runner to stop when it gave up.
  runner->onScore = [&](std::stop_token stop) {
    Latch never;
    never.wait(stop);
    stopped = stop.stop_requested();
    return std::vector<double>{-1, -1};
  };
  auto ranking = runtime::spawn([&] { return provider->rank(rankingOf(5, {{"a", 0}, {"b", 0}})); });
  // Once the runner is called the race's deadline is set.
  ASSERT_TRUE(eventually([&] { return runner->calls().size() == 3; }));
  clock.advance(2s);
  EXPECT_EQ(ranking.get(), std::nullopt);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(logs.messages("rank").back(), "mlx declined id=5 reason=timeout timeoutMs=2000 candidates=2");

  runner->onText = [](std::stop_token) -> std::string { throw std::runtime_error("generation failed"); };
  EXPECT_EQ(provider->polish(PolishRequest(6, "原句", "", "", "系统", {}, 32)), std::nullopt);
  EXPECT_EQ(logs.messages("polish").back(), "mlx declined id=6 reason=timeoutOrFailure timeoutMs=4000");
  EXPECT_EQ(provider->complete(CompletionRequest(7, "今天", "", 16)), std::nullopt);
  EXPECT_EQ(logs.messages("polish").back(), "mlx completion declined id=7 reason=timeoutOrFailure timeoutMs=2000");
  const auto before = logs.sink().records().size();
  EXPECT_EQ(provider->correct(CorrectionRequest(8, "", "tamf", "他们", std::nullopt, std::nullopt, "")), std::nullopt);
  // The record count is compared across all categories, so a line logged anywhere would show.
  EXPECT_EQ(logs.sink().records().size(), before);  // sentence corrections decline silently
}

TEST_F(ProviderTest, ALoadFailureIsLoggedShownAndRetriedByTheNextCall) {
  make();
  runner->onLoad = [] { throw std::runtime_error("no weights"); };
  EXPECT_EQ(provider->rank(rankingOf(1, {{"a", 0}, {"b", 0}})), std::nullopt);
  // Taken from the whole log, not from one category, so the failure is also the last thing logged.
  const auto last = logs.sink().records().back();
  EXPECT_EQ(last.category, "rank");
  EXPECT_EQ(last.level, platform::LogLevel::error);
  EXPECT_EQ(last.message, "mlx declined id=1 reason=loadFailed error=no weights");
  EXPECT_EQ(provider->lifecycle(), LLMModelLifecycle::failed("no weights"));
  EXPECT_EQ(provider->lastUsed(), std::nullopt);  // a failed load is not a use

  EXPECT_EQ(provider->searchClause({2, "", {{"他"}}, 8, 8}), std::nullopt);
  EXPECT_EQ(logs.messages("rank").back(), "mlx search declined id=2 reason=loadFailed error=no weights");
  EXPECT_EQ(provider->polish(PolishRequest(3, "原句", "", "", "系统", {}, 32)), std::nullopt);
  EXPECT_EQ(logs.messages("polish").back(), "mlx declined id=3 reason=loadFailed error=no weights");
  EXPECT_EQ(provider->complete(CompletionRequest(4, "今天", "", 16)), std::nullopt);
  EXPECT_EQ(logs.messages("polish").back(), "mlx completion declined id=4 reason=loadFailed error=no weights");
  // Ranking, search, polish and completion each tried a load of their own: the provider puts no
  // pause between attempts after a failure.
  EXPECT_EQ(runner->loads, 4);

  runner->onLoad = nullptr;
  EXPECT_TRUE(provider->rank(rankingOf(5, {{"a", 0}, {"b", 0}})).has_value());
  // With the failure gone, the provider's lifecycle is again whatever the runner reports.
  EXPECT_EQ(provider->lifecycle(), runner->lifecycleProbe());
}

TEST_F(ProviderTest, EmptyTextsAreDeclinedSilentlyWithoutLoading) {
  make();
  // The surrounding text is filled in on purpose: it is the empty text to polish or continue that
  // decides.
  EXPECT_EQ(provider->polish(PolishRequest(1, "", "前文", "", "系统", {}, 32)), std::nullopt);
  EXPECT_EQ(provider->complete(CompletionRequest(2, "", "前文", 16)), std::nullopt);
  EXPECT_TRUE(logs.sink().records().empty());
  EXPECT_EQ(runner->loads, 0);
}

TEST_F(ProviderTest, GenerationCallsGetTheirPromptsAndReturnTheRunnersText) {
  make();
  const PolishRequest polishing(1, "原句", "前文", "后文", "改得正式", {{"u1", "a1"}, {"u2", "a2"}}, 40);
  EXPECT_EQ(provider->polish(polishing), "polished");
  auto call = runner->calls().back();
  EXPECT_EQ(call.system, "改得正式");
  EXPECT_EQ(call.context, PolishPrompt::wrap("原句"));
  EXPECT_EQ(call.shots, (std::vector<CorrectionPromptBuilder::Shot>{{"u1", "a1"}, {"u2", "a2"}}));
  EXPECT_EQ(call.limit, 40);

  // A completion trims its context like a ranking does: of 122 characters the last 120 reach the
  // prompt.
  EXPECT_EQ(provider->complete(CompletionRequest(2, "今天", "开头" + repeated("字", 120), 16)), "polished");
  call = runner->calls().back();
  EXPECT_EQ(call.system, std::string(CompletionPrompt::systemInstructions));
  EXPECT_EQ(call.context, CompletionPrompt::wrap("今天", repeated("字", 120)));
  EXPECT_EQ(call.shots.size(), CompletionPrompt::defaultShots().size());
  EXPECT_EQ(call.limit, 16);

  const CorrectionRequest correcting(3, "前文", "tamf", "他们", std::nullopt, std::nullopt, "");
  EXPECT_EQ(provider->correct(correcting), (CorrectionResult{"written", LLMBackendID::mlx}));
  call = runner->calls().back();
  const CorrectionPromptBuilder builder;
  EXPECT_EQ(call.system, builder.systemInstructions);
  EXPECT_EQ(call.context, builder.userPrompt(correcting, false));

  runner->readings = {};
  EXPECT_EQ(provider->searchClause({4, "前文", {{"他"}}, 8, 8}), std::vector<std::string>{});  // empty, not declined
  // Polish, completion, correction and search all ran on the one load.
  EXPECT_EQ(runner->loads, 1);
  EXPECT_EQ(provider->modelDisplayName(), "Scripted");
  EXPECT_EQ(provider->id(), LLMBackendID::mlx);
  EXPECT_TRUE(provider->searchesClauses());
  EXPECT_FALSE(provider->writesBeforeRanking());
}

TEST_F(ProviderTest, TwoCallsWhileUnloadedShareOneLoadInTurn) {
  auto release = std::make_shared<Latch>();
  // The hook holds the latch by shared pointer, so the latch lives as long as the hook does.
  runner->onLoad = [release] { release->wait(); };
  runner->loadReports = {{ModelLoadPhase::downloading, 0.5}};
  make();
  auto first = runtime::spawn([&] { return provider->rank(rankingOf(1, {{"a", 0}, {"b", 0}})); });
  // The runner counts the load before its hook blocks, so from here on the first call is known to
  // be inside the load.
  ASSERT_TRUE(eventually([&] { return runner->loads == 1; }));
  auto second = runtime::spawn([&] { return provider->rank(rankingOf(2, {{"a", 0}, {"b", 0}})); });
  // Gives the second call time to arrive while the load is held. Should it come later, the
  // expectations below still hold.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runner->calls().size(), 0u);
  EXPECT_EQ(provider->state(), MLXModelState::loading());
  // Must come before the two get() calls, which would otherwise wait for a load that cannot
  // finish.
  release->open();
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(second.get().has_value());
  EXPECT_EQ(runner->loads, 1);
  // Two callers, one load, one report. Both tasks have ended, so the list can be read without the
  // lock.
  EXPECT_EQ(progress, (std::vector<ModelLoadProgress>{{ModelLoadPhase::downloading, 0.5}}));
}

TEST_F(ProviderTest, CallsTenMinutesApartKeepTheModelAndItGoes720SecondsAfterTheLast) {
  make();
  ASSERT_TRUE(provider->rank(rankingOf(1, {{"a", 0}, {"b", 0}})).has_value());
  clock.advance(600s);
  ASSERT_TRUE(provider->rank(rankingOf(2, {{"a", 0}, {"b", 0}})).has_value());
  clock.advance(600s);
  // Lets a timer that fired wrongly show itself. 1200 s have passed since the first call but only
  // 600 s since the second, so the model must still be there.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runner->unloads, 0);
  EXPECT_EQ(provider->state(), MLXModelState::ready());
  // 600 s and 120 s make the full 720 s since the last call. The unload follows on another thread,
  // so the test polls for it.
  clock.advance(120s);
  ASSERT_TRUE(eventually([&] { return runner->unloads == 1; }));
  ASSERT_TRUE(eventually([&] { return provider->state() == MLXModelState::unloaded(); }));
  EXPECT_EQ(provider->lastUsed(), std::nullopt);

  // The next call loads again.
  ASSERT_TRUE(provider->rank(rankingOf(3, {{"a", 0}, {"b", 0}})).has_value());
  EXPECT_EQ(runner->loads, 2);
}

TEST_F(ProviderTest, PrewarmLoadsOutsideTheGateWithoutArmingTheIdleTimer) {
  make();
  provider->prewarm();
  EXPECT_EQ(runner->loads, 1);
  EXPECT_EQ(provider->state(), MLXModelState::ready());
  EXPECT_EQ(provider->lastUsed(), std::nullopt);
  // No sleeper on the clock means no idle timer is waiting: a prewarmed model is not counted as
  // used until a call comes.
  EXPECT_EQ(clock.sleeperCount(), 0u);

  provider->releaseResources();
  EXPECT_EQ(runner->unloads, 1);
  EXPECT_EQ(provider->state(), MLXModelState::unloaded());

  runner->onLoad = [] { throw std::runtime_error("no weights"); };
  provider->prewarm();  // swallowed
  // The caller of prewarm sees no exception, but the failure can still be read from the state.
  EXPECT_EQ(provider->state(), MLXModelState::failed("no weights"));
}

TEST_F(ProviderTest, ReleasingDuringALoadUnloadsAtOnceAndTheLoadsStarterRecordsItsOutcome) {
  auto release = std::make_shared<Latch>();
  runner->onLoad = [release] { release->wait(); };
  make();
  auto ranking = runtime::spawn([&] { return provider->rank(rankingOf(1, {{"a", 0}, {"b", 0}})); });
  ASSERT_TRUE(eventually([&] { return runner->loads == 1; }));
  // The load is still blocked in the hook here. Releasing does not wait for it: the runner is told
  // to unload and the state changes right away.
  provider->releaseResources();
  EXPECT_EQ(provider->state(), MLXModelState::unloaded());
  EXPECT_EQ(runner->unloads, 1);
  release->open();
  EXPECT_TRUE(ranking.get().has_value());  // the runner's load still finished
  // The ranking that started the load writes its outcome last, so ready replaces the unloaded
  // state set by the release.
  EXPECT_EQ(provider->state(), MLXModelState::ready());
}

TEST_F(ProviderTest, AModelUnloadedBySomeoneElseIsLoadedAgain) {
  make();
  provider->prewarm();
  // Goes past the provider, whose own record still says ready. The next call must ask the runner
  // whether the model is there instead of relying on that record.
  runner->unload();  // the shared manager let it go
  ASSERT_TRUE(provider->rank(rankingOf(1, {{"a", 0}, {"b", 0}})).has_value());
  EXPECT_EQ(runner->loads, 2);
}

}  // namespace
}  // namespace brevanto::llm
