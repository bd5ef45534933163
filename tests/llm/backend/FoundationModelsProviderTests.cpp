/*
 * Drives FoundationModelsCorrectionProvider against a scripted system model and a hand-moved
 * clock. Tests queue answers on the fake, call rank, correct, polish or complete, then compare
 * both the result and the recorded call: instructions, prompt, schema and options. Failures of
 * every kind tested show up as an empty optional, not as an exception. The timing tests run the
 * call in a task and must see it reach the model and the clock before they move time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "llm/backend/FoundationModelsCorrectionProvider.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"
#include "tests/llm/backend/BackendFakes.h"

namespace brevanto::llm {
namespace {

using testing::FakeSystemLanguageModel;
using Answer = FakeSystemLanguageModel::Answer;
using Reason = platform::SystemModelAvailability::UnavailableReason;

// Candidates are numbered from 0 in their text, while the model is asked to answer from 1; a count
// of 0 gives an empty list.
RankingRequest rankingOf(int candidates) {
  RankingRequest request;
  request.requestID = 7;
  request.precedingContext = "今天";
  request.rawPinyin = "nihc";
  for (int i = 0; i < candidates; ++i) request.candidates.push_back(NBestCandidate{"候选" + std::to_string(i), 0.0, {}});
  return request;
}

// Fixes everything but the sentence, so a test can build the same request again for its
// comparison.
CorrectionRequest correctionOf(const std::string& sentence) {
  return CorrectionRequest(3, "上文", "tamfvodehfhc", sentence, std::nullopt, std::nullopt, "");
}

// The provider is given the clock's address, so the clock is declared before it and destroyed
// after it. Of the two durations, the five seconds bound correct, as the slow answer test shows.
// The tests keep their own hold on the model to queue answers and read calls.
class FoundationModelsProviderTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystemLanguageModel> model = std::make_shared<FakeSystemLanguageModel>();
  runtime::ManualClock clock;
  FoundationModelsCorrectionProvider provider{CorrectionPromptBuilder(), std::chrono::seconds(5),
                                              std::chrono::seconds(4), model, &clock};
};

TEST_F(FoundationModelsProviderTest, RankingCountsTheModelsChoiceFromOne) {
  struct Case {
    platform::GeneratedContent content;
    std::optional<std::int64_t> bestIndex;
  };
  // With three candidates the valid answers are 1 to 3, returned as 0 to 2. The numbers 0, 4 and
  // -1 are out of range; a number given as text, a wrong key and an array do not decode. Each of
  // these gives no result instead of a nearest guess.
  const Case cases[] = {
      {{{"index", 1}}, 0},         {{{"index", 3}}, 2},          {{{"index", 0}}, std::nullopt},
      {{{"index", 4}}, std::nullopt}, {{{"index", -1}}, std::nullopt}, {{{"index", "1"}}, std::nullopt},
      {{{"choice", 1}}, std::nullopt}, {platform::GeneratedContent::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    model->queue(Answer::guided(c.content));
    const std::optional<RankingResult> result = provider.rank(rankingOf(3));
    // An assertion rather than an expectation, because the block below reads *c.bestIndex, which
    // must not happen when it is empty.
    ASSERT_EQ(result.has_value(), c.bestIndex.has_value()) << c.content.dump();
    if (result) {
      EXPECT_EQ(result->bestIndex, *c.bestIndex);
      EXPECT_FALSE(result->scores.has_value());
    }
  }
  // Every case sent the same request, so the first recorded call stands for all of them.
  const FakeSystemLanguageModel::Call call = model->calls().front();
  EXPECT_EQ(call.instructions, CorrectionPromptBuilder::foundationModelsRankingInstructions(3));
  EXPECT_EQ(call.prompt, CorrectionPromptBuilder().rankingPrompt(rankingOf(3)));
  EXPECT_EQ(call.schema, FoundationModelsCorrectionProvider::candidateChoiceSchema());
  EXPECT_TRUE(call.includeSchemaInPrompt);
  // The second value limits the generated tokens. Ranking needs just a number and has a fixed 16,
  // whereas correct passes maxNewTokens and polish the limit from its request.
  EXPECT_EQ(call.options, (platform::GenerationOptions{0.0, 16}));
  EXPECT_EQ(call.schema->description, "最合适的候选句编号, 从 1 开始, 只填数字");
}

// An empty list returns before a session is made. A single candidate is not short-circuited: the
// model is asked, and its 1 becomes index 0.
TEST_F(FoundationModelsProviderTest, RankingWithoutCandidatesAsksNothingButOneCandidateIsStillSent) {
  EXPECT_FALSE(provider.rank(rankingOf(0)).has_value());
  EXPECT_EQ(model->sessionsMade(), 0);
  model->queue(Answer::guided({{"index", 1}}));
  EXPECT_EQ(provider.rank(rankingOf(1)), (RankingResult{0, std::nullopt}));
  EXPECT_EQ(model->calls().size(), 1U);
}

TEST_F(FoundationModelsProviderTest, CorrectionReturnsTheGuidedTextAsWritten) {
  // The spaces at both ends must survive: the provider hands the text on untrimmed.
  model->queue(Answer::guided({{"text", " 他们做得很好。 "}}));
  const CorrectionRequest request = correctionOf("他们做的很好");
  EXPECT_EQ(provider.correct(request), (CorrectionResult{" 他们做得很好。 ", LLMBackendID::foundationModels}));
  const FakeSystemLanguageModel::Call call = model->calls().front();
  EXPECT_EQ(call.instructions, CorrectionPromptBuilder().foundationModelsInstructions());
  EXPECT_EQ(call.prompt, CorrectionPromptBuilder().userPrompt(request, false));
  EXPECT_EQ(call.schema->property, "text");
  EXPECT_EQ(call.schema->description, "修正后的中文句子: 同长同义, 只改同音/错别字, 只输出句子本身");
  EXPECT_EQ(call.options, (platform::GenerationOptions{0.0, request.maxNewTokens}));
  // A guided answer that does not convert into the record.
  model->queue(Answer::guided({{"text", 5}}));
  EXPECT_FALSE(provider.correct(request).has_value());
}

// The latch changes what availability and lifecycle report, not whether a request is sent.
TEST_F(FoundationModelsProviderTest, ARateLimitLatchesTheAvailabilityButCallsStillReachTheModel) {
  EXPECT_EQ(provider.availability(), LLMProviderAvailability::ready());
  model->queue(Answer::refusedForRateLimit());
  EXPECT_FALSE(provider.correct(correctionOf("你好")).has_value());
  EXPECT_EQ(provider.availability(), LLMProviderAvailability::unavailable("rateLimited"));
  EXPECT_EQ(provider.lifecycle(), LLMModelLifecycle(LLMBackendID::foundationModels, provider.availability()));

  // The second call succeeds, yet the availability checked after it is still rateLimited: a good
  // answer does not clear the latch.
  model->queue(Answer::guided({{"text", "你好"}}));
  EXPECT_EQ(provider.correct(correctionOf("你好"))->text, "你好");
  EXPECT_EQ(model->calls().size(), 2U);
  EXPECT_EQ(provider.availability(), LLMProviderAvailability::unavailable("rateLimited"));
  // Any other failure latches nothing.
  FoundationModelsCorrectionProvider fresh(CorrectionPromptBuilder(), std::chrono::seconds(5), std::chrono::seconds(4),
                                           model, &clock);
  // No answer is queued, so the fake fails the call without a rate limit. The new provider shares
  // the model with the latched one and still reports ready, so the latch belongs to the provider.
  EXPECT_FALSE(fresh.correct(correctionOf("你好")).has_value());
  EXPECT_EQ(fresh.availability(), LLMProviderAvailability::ready());
}

TEST_F(FoundationModelsProviderTest, AnUnavailableModelGivesItsReasonAndNothingIsAsked) {
  // The texts and candidates passed below are not empty, so the missing results come from the
  // availability and not from the checks for empty input. The two zero counts after the loop cover
  // all three reasons at once.
  for (const Reason reason : {Reason::deviceNotEligible, Reason::appleIntelligenceNotEnabled, Reason::modelNotReady}) {
    model->setAvailability(platform::SystemModelAvailability::unavailable(reason));
    EXPECT_EQ(provider.availability(), LLMProviderAvailability::unavailable(std::string(platform::description(reason))));
    EXPECT_FALSE(provider.rank(rankingOf(2)).has_value());
    EXPECT_FALSE(provider.correct(correctionOf("你好")).has_value());
    EXPECT_FALSE(provider.polish(PolishRequest(1, "你好", "", "", "改写", {}, 40)).has_value());
    EXPECT_FALSE(provider.complete(CompletionRequest(1, "今天天气", "")).has_value());
    provider.prewarm();
  }
  EXPECT_EQ(model->sessionsMade(), 0);
  EXPECT_EQ(model->prewarms(), 0);
  // The Linux model is never eligible.
  FoundationModelsCorrectionProvider onLinux(CorrectionPromptBuilder(), std::chrono::seconds(5),
                                             std::chrono::seconds(4));
  // This provider was built without a model or a clock, so the platform's default model answers
  // here.
  EXPECT_EQ(onLinux.availability(), LLMProviderAvailability::unavailable("deviceNotEligible"));
  EXPECT_FALSE(onLinux.correct(correctionOf("你好")).has_value());
}

// One call opens one session and warms it once. No answer is queued, since warming asks for none.
TEST_F(FoundationModelsProviderTest, PrewarmMakesASessionWithTheCorrectionInstructions) {
  provider.prewarm();
  EXPECT_EQ(model->sessionsMade(), 1);
  EXPECT_EQ(model->prewarms(), 1);
}

TEST_F(FoundationModelsProviderTest, PolishFramesTheTextAndFoldsTheShotsIntoTheInstructions) {
  // Empty text is turned away before a session is made, so the calls recorded below belong to the
  // two real requests.
  EXPECT_FALSE(provider.polish(PolishRequest(1, "", "", "", "改写成书面语", {}, 40)).has_value());
  EXPECT_EQ(model->sessionsMade(), 0);

  model->queue(Answer::plain("今天很开心。"));
  EXPECT_EQ(provider.polish(PolishRequest(1, "今天好开心", "", "", "改写成书面语", {}, 40)), "今天很开心。");
  model->queue(Answer::plain("好的。"));
  // The first part of a shot ends in "改写:" and the second is the answer, so joining them without a
  // separator gives "原句:a\n改写:A".
  const std::vector<PolishStyleShot> shots = {{"原句:a\n改写:", "A"}, {"原句:b\n改写:", "B"}};
  EXPECT_EQ(provider.polish(PolishRequest(2, "好", "", "", "改写成书面语", shots, 40)), "好的。");

  const auto calls = model->calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].instructions, "改写成书面语");
  EXPECT_EQ(calls[0].prompt, PolishPrompt::wrap("今天好开心"));
  // Polishing asks for free text, so no schema goes along and the plain answer is the result.
  EXPECT_FALSE(calls[0].schema.has_value());
  EXPECT_EQ(calls[0].options, (platform::GenerationOptions{0.0, 40}));
  // The instructions come first, then a blank line, the heading and the shots, one line break
  // between shots and none at the end. Without shots, as in the first call, the instructions stay
  // as they were.
  EXPECT_EQ(calls[1].instructions, "改写成书面语\n\n以下是几个改写示例:\n原句:a\n改写:A\n原句:b\n改写:B");
}

// The two seconds are completion's own limit; neither of the durations given to the fixture's
// provider applies.
TEST_F(FoundationModelsProviderTest, CompletionUsesTheSharedFrameAndGivesUpAfterTwoSeconds) {
  EXPECT_FALSE(provider.complete(CompletionRequest(1, "", "")).has_value());
  EXPECT_EQ(model->sessionsMade(), 0);

  // A held answer stays back until release(), which keeps the call open while the clock is moved.
  model->queue(Answer::plain("一下", /*held=*/true));
  runtime::Task<std::optional<std::string>> call =
      runtime::spawn([this] { return provider.complete(CompletionRequest(1, "我们去看", "昨天")); });
  // Both waits come before the clock moves. If time advanced before the deadline's sleeper was
  // registered, that sleeper would count its two seconds from the later time and the call would
  // not run out.
  ASSERT_TRUE(model->waitForCalls(1));
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(std::chrono::seconds(2));
  // Released after the deadline has passed, so the empty result is due to the time and not to a
  // missing answer.
  model->release();
  EXPECT_FALSE(call.get().has_value());

  const auto first = model->calls().front();
  EXPECT_EQ(first.prompt, CompletionPrompt::wrap("我们去看", "昨天"));
  EXPECT_TRUE(first.instructions.starts_with(std::string(CompletionPrompt::systemInstructions) +
                                             "\n\n以下是几个续写示例:\n"));
  EXPECT_EQ(first.instructions, FoundationModelsCorrectionProvider::completionInstructions());
}

TEST_F(FoundationModelsProviderTest, ASlowAnswerIsDroppedWhateverItSays) {
  model->queue(Answer::guided({{"text", "太迟了"}}, /*held=*/true));
  runtime::Task<std::optional<CorrectionResult>> call =
      runtime::spawn([this] { return provider.correct(correctionOf("太迟了")); });
  ASSERT_TRUE(model->waitForCalls(1));
  ASSERT_TRUE(clock.waitForSleepers(1));
  // 4999 ms leaves the call open and one more ends it, which pins the limit at five seconds. The
  // released answer is well formed, so it is dropped for its lateness alone.
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(call.isFinished());
  clock.advance(std::chrono::milliseconds(1));
  model->release();
  EXPECT_FALSE(call.get().has_value());
}

TEST_F(FoundationModelsProviderTest, TwoCallsAreAnsweredOneAfterTheOther) {
  model->queue(Answer::guided({{"text", "第一"}}, /*held=*/true));
  model->queue(Answer::guided({{"text", "第二"}}));
  runtime::Task<std::optional<CorrectionResult>> first =
      runtime::spawn([this] { return provider.correct(correctionOf("第一")); });
  // The first call must hold the model before the second starts; otherwise the second could take
  // the answer queued for the first.
  ASSERT_TRUE(model->waitForCalls(1));
  runtime::Task<std::optional<CorrectionResult>> second =
      runtime::spawn([this] { return provider.correct(correctionOf("第二")); });
  // The second waits for the model lock, not for the model.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause gives a call that ignored the lock time to show up here as a second entry.
  EXPECT_EQ(model->calls().size(), 1U);
  model->release();
  EXPECT_EQ(first.get()->text, "第一");
  EXPECT_EQ(second.get()->text, "第二");
  // Taken over the whole test: the two requests did not overlap inside the model at any moment.
  EXPECT_EQ(model->maxInFlight(), 1);
}

}  // namespace
}  // namespace brevanto::llm
