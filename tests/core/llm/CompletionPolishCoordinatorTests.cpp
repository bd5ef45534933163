/*
 * Drives the completion and polish coordinators against a scripted provider on a hand-moved clock
 * and checks their events, requests, telemetry and log lines. A test passes in a snapshot, waits
 * for the debounce sleep to register, advances the clock and then settles: both coordinators go
 * idle first, and the main loop then delivers the events into the vectors. Holding a provider call
 * lets a test cancel it, or swap the provider or style, while the call is under way.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/llm/LLMCompletionCoordinator.h"
#include "core/llm/LLMPolishCoordinator.h"
#include "platform/Log.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/ScriptedProvider.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProvider;
using Op = ScriptedProvider::Operation;

// Both coordinators on a manual clock, events collected on a main loop.
class ModelRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Config{}, &clock);
    LLMCompletionCoordinator::Options completionOptions;
    completionOptions.clock = &clock;
    completionOptions.latencyClock = &clock;
    completion = std::make_unique<LLMCompletionCoordinator>(provider, true, CompletionValidator(),
                                                            completionOptions);
    LLMPolishCoordinator::Options polishOptions;
    polishOptions.clock = &clock;
    polishOptions.latencyClock = &clock;
    polish = std::make_unique<LLMPolishCoordinator>(provider, PolishStyle::professional(), true,
                                                    PolishValidator(), polishOptions);
    completionStream = completion->subscribe(1);
    completionStream.listen(loop, [this](CompletionEvent e) { completions.push_back(e); });
    polishStream = polish->subscribe(1);
    polishStream.listen(loop, [this](PolishEvent e) { polishes.push_back(e); });
  }
  void TearDown() override {
    // The coordinators go first, so they can't post anything new. The loop then runs what is still
    // queued while the vectors its callbacks write to exist.
    completion.reset();
    polish.reset();
    loop.runUntilIdle();
  }
  // Waits for the debounce sleep to exist before moving the clock; if the clock moved too early,
  // the sleep would start from the new time and not come due. A failed ASSERT here ends this
  // helper, not the calling test.
  void passDebounce() {
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(150ms);
  }
  // Needed before a test reads completions or polishes: the events reach those vectors when the
  // loop runs here, and both coordinators must be idle first or a late event would be missed.
  void settle() {
    ASSERT_TRUE(completion->waitUntilIdle());
    ASSERT_TRUE(polish->waitUntilIdle());
    loop.runUntilIdle();
  }
  static CompletionSnapshot sentence(std::uint64_t id, std::string text, std::int64_t hanzi) {
    return CompletionSnapshot{id, std::move(text), "上文", hanzi};
  }
  static PolishSnapshot polishOf(std::uint64_t id, std::string text, std::int64_t hanzi) {
    return PolishSnapshot{id, std::move(text), "上文", "下文", hanzi};
  }
  // Both coordinators log under this one category; completion lines carry a "completion" prefix
  // and polish lines have none.
  std::vector<std::string> log() const { return logs.messages("polish"); }

  platform::ScopedLogCapture logs;
  // Declared before the provider and the coordinators, which are given its address, so it is
  // destroyed after them.
  runtime::ManualClock clock;
  runtime::MainLoop loop;
  std::shared_ptr<ScriptedProvider> provider;
  std::unique_ptr<LLMCompletionCoordinator> completion;
  std::unique_ptr<LLMPolishCoordinator> polish;
  runtime::EventStream<CompletionEvent> completionStream;
  runtime::EventStream<PolishEvent> polishStream;
  std::vector<CompletionEvent> completions;
  std::vector<PolishEvent> polishes;
};

TEST_F(ModelRowsTest, CompletionGateDebounceAndCleaning) {
  completion->onRankSettled(sentence(1, "我今天", 3));
  settle();
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "completion skip id=1 reason=belowHanziGate hanzi=3 min=4"}));
  provider->queueComplete("续写：\u201C不舒服\u201D", 40ms);
  completion->onRankSettled(sentence(2, "我今天有点", 5));
  ASSERT_TRUE(clock.waitForSleepers(1));
  // 149 ms must send nothing and one more must send the request, which pins the debounce at
  // exactly 150 ms.
  clock.advance(149ms);
  EXPECT_TRUE(provider->completeRequests().empty());
  clock.advance(1ms);
  settle();
  ASSERT_EQ(completions.size(), 1U);
  EXPECT_EQ(completions[0], (CompletionEvent{2, std::string("不舒服"), LLMBackendID::mlx,
                                             CompletionOutcome::completed}));
  EXPECT_EQ(provider->completeRequests()[0], CompletionRequest(2, "我今天有点", "上文", 24));
  // The 40 ms are the delay scripted above, without the 150 ms of debounce. 5 is the source length
  // and 3 the length left after the label and quotes are stripped.
  EXPECT_EQ(completion->lastTelemetry(),
            (CompletionTelemetry{CompletionOutcome::completed, 40, 5, 3}));
  EXPECT_EQ(log().back(),
            "completion outcome id=2 result=completed backend=mlx sourceChars=5 outputChars=3 "
            "latencyMs=40");

  // Nine characters against a limit of 8. A rejected answer still yields an event, without text.
  provider->queueComplete("一二三四五六七八九");
  completion->onRankSettled(sentence(3, "我今天有点", 5));
  passDebounce();
  settle();
  EXPECT_EQ(completions.back(),
            (CompletionEvent{3, std::nullopt, LLMBackendID::mlx, CompletionOutcome::rejected}));
  EXPECT_EQ(log().back(),
            "completion outcome id=3 result=rejected reason=tooLong(9,8) backend=mlx latencyMs=0");
}

TEST_F(ModelRowsTest, CompletionCancellationSwitchAndProviderUpdate) {
  // Two snapshots during one debounce: only the second reaches the provider.
  completion->onRankSettled(sentence(1, "明天下午开会", 6));
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(100ms);
  // Arrives at 100 ms. The clock then moves on to 250 ms, past the 150 ms at which the first
  // snapshot would have been sent, so a single request shows that the first was dropped.
  completion->onRankSettled(sentence(2, "明天下午开会了", 7));
  passDebounce();
  settle();
  ASSERT_EQ(provider->completeRequests().size(), 1U);
  EXPECT_EQ(provider->completeRequests()[0].requestID, 2U);

  // cancelPending during the call: no line, no event.
  logs.sink().clear();
  completions.clear();
  provider->hold(Op::complete);
  completion->onRankSettled(sentence(3, "明天下午开会", 6));
  passDebounce();
  // Makes sure the call has left the debounce and is inside the provider. Nothing releases it
  // afterwards, so settle depends on the cancellation to end it.
  ASSERT_TRUE(provider->waitUntilHeld(Op::complete));
  completion->cancelPending();
  settle();
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(log().size(), 1U);  // the request line only

  // A provider update during a call: the event names the provider asked.
  provider->hold(Op::complete, false);
  provider->queueComplete(std::nullopt);
  completion->onRankSettled(sentence(4, "明天下午开会", 6));
  passDebounce();
  ASSERT_TRUE(provider->waitUntilHeld(Op::complete));
  // Swapped between the hold and the release, so the answer arrives when another provider is
  // already set. The swap does not cancel the call.
  completion->updateProvider(std::make_shared<NullProvider>());
  provider->release(Op::complete);
  settle();
  ASSERT_EQ(completions.size(), 1U);
  EXPECT_EQ(completions[0].backend, LLMBackendID::mlx);
  EXPECT_EQ(completions[0].outcome, CompletionOutcome::declined);

  // Switching: the same value logs nothing; off cancels a waiting request.
  logs.sink().clear();
  completion->setEnabled(true);
  EXPECT_TRUE(log().empty());
  completion->onRankSettled(sentence(5, "明天下午开会", 6));
  ASSERT_TRUE(clock.waitForSleepers(1));
  completion->setEnabled(false);
  settle();
  EXPECT_EQ(log(), (std::vector<std::string>{"completion enabled=false"}));
  // With completion off, a snapshot leaves no log line, unlike polish, which logs reason=disabled.
  // Both counts stay at 1: the switch line and the event of id 4.
  completion->onRankSettled(sentence(6, "明天下午开会", 6));
  settle();
  EXPECT_EQ(log().size(), 1U);
  EXPECT_EQ(completions.size(), 1U);
}

TEST_F(ModelRowsTest, PolishRequestsFollowTheStyle) {
  EXPECT_EQ(PolishRequest::maxTokensFor(10, PolishStyle::professional()), 50);
  EXPECT_EQ(PolishRequest::maxTokensFor(6, PolishStyle::professional()), 45);
  PolishStyle damaged = PolishStyle::professional();
  // An infinite factor and the largest slack must not reach the token limit; the result of 50
  // equals that of the intact style above.
  damaged.lengthMaxFactor = std::numeric_limits<double>::infinity();
  damaged.lengthSlack = INT64_MAX;
  EXPECT_EQ(PolishRequest::maxTokensFor(10, damaged), 50);

  polish->onRankSettled(polishOf(1, "五个汉字啊", 5));
  polish->setEnabled(false);
  polish->onRankSettled(polishOf(2, "这是六个汉字", 6));
  polish->setEnabled(true);
  polish->onRankSettled(polishOf(3, "", 6));
  settle();
  EXPECT_EQ(log(), (std::vector<std::string>{"skip id=1 reason=belowHanziGate hanzi=5 min=6",
                                             "enabled=false", "skip id=2 reason=disabled",
                                             "enabled=true"}));
  EXPECT_TRUE(polishes.empty());

  provider->queuePolish("改写:这是六个汉字。", 30ms);
  polish->onRankSettled(polishOf(4, "这是六个汉字", 6));
  passDebounce();
  settle();
  ASSERT_EQ(polishes.size(), 1U);
  EXPECT_EQ(polishes[0], (PolishEvent{4, std::string("这是六个汉字。"), "professional",
                                      LLMBackendID::mlx, PolishOutcome::polished}));
  const PolishRequest sent = provider->polishRequests().back();
  EXPECT_EQ(sent, PolishRequest(4, "这是六个汉字", "上文", "下文",
                                PolishStyle::professional().systemPrompt,
                                PolishStyle::professional().shots, 45));
  EXPECT_EQ(polish->lastTelemetry(),
            (PolishTelemetry{PolishOutcome::polished, 30, 6, 7, "professional"}));

  provider->queuePolish("这是六个汉字这是六个汉字啊");
  polish->onRankSettled(polishOf(5, "这是六个汉字", 6));
  passDebounce();
  settle();
  EXPECT_EQ(polishes.back().outcome, PolishOutcome::rejected);
  EXPECT_EQ(polishes.back().polished, std::nullopt);
  EXPECT_EQ(log().back(),
            "outcome id=5 result=rejected reason=tooLong(13,max12) backend=mlx style=professional "
            "latencyMs=0");
}

TEST_F(ModelRowsTest, PolishStyleAndProviderSwaps) {
  provider->hold(Op::polish, false);
  provider->queuePolish("新句子改写好了");
  polish->onRankSettled(polishOf(1, "这是六个汉字", 6));
  passDebounce();
  ASSERT_TRUE(provider->waitUntilHeld(Op::polish));
  PolishStyle casual = PolishStyle::custom("CASUAL", "随意", "随意改写", {});
  // Unlike the provider update in the completion test, a style change during the call discards its
  // result: no event follows the release.
  polish->setStyle(casual);
  provider->release(Op::polish);
  settle();
  EXPECT_TRUE(polishes.empty());
  EXPECT_EQ(polish->currentStyleID(), "CASUAL");

  provider->queuePolish("这是六个汉字");
  polish->onRankSettled(polishOf(2, "这是六个汉字", 6));
  passDebounce();
  settle();
  ASSERT_EQ(polishes.size(), 1U);
  EXPECT_EQ(polishes[0].styleID, "CASUAL");
  EXPECT_EQ(provider->polishRequests().back().systemPrompt, "随意改写");
  // Changing the style keeps the last telemetry; changing the provider clears it.
  polish->setStyle(PolishStyle::professional());
  EXPECT_TRUE(polish->lastTelemetry().has_value());
  polish->setProvider(std::make_shared<NullProvider>());
  EXPECT_EQ(polish->lastTelemetry(), std::nullopt);

  // A style whose band came damaged from a file is used with the built-in band.
  PolishStyle damaged = casual;
  damaged.lengthMaxFactor = -3;
  polish->setStyle(damaged);
  // setStyle accepts the style and reports the band at once: the last record is read with no
  // settle in between.
  EXPECT_NE(logs.sink().records().back().message.find("band out of range"), std::string::npos);
}

}  // namespace
}  // namespace brevanto
