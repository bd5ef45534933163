/*
 * Drives the correction coordinator over the real engine and readings, with only the provider and
 * the clocks scripted. A sentence is converted, its clauses go into a snapshot, and the
 * coordinator asks the provider first for a written sentence and then, when that is declined, for
 * a ranking. Events reach the test through the main loop, so each round waits for the coordinator
 * and then runs the loop before looking at them.
 */
#include <gtest/gtest.h>

#include "core/engine/EngineLoader.h"
#include "platform/ResourceBundle.h"
#include "tests/core/llm/CoordinatorTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// All four resources are needed. Without any one of them the test skips instead of failing, so a
// checkout lacking the data can still run the suite.
bool haveShippedData() {
  const auto& bundle = platform::ResourceBundle::core();
  return bundle.url("lexicon", "bin") && bundle.url("bigram", "bin") &&
         bundle.url("readings", "bin") && bundle.url("english_words", "tsv");
}

// One pass over the real engine and readings: the write of a sentence the
// engine would give lands, and the sweep ranks the engine's own readings.
TEST(ShippedEngineCorrectionTest, WriteAndSweepOverTheRealEngine) {
  if (!haveShippedData()) GTEST_SKIP() << "no shipped data";
  EngineLoader::Options loaderOptions;
  loaderOptions.useOverrides = false;
  const EngineLoader loader(loaderOptions);
  const ConversionEngine engine = loader.engine();
  const std::string keys = testing::keysOf({"ta", "ming", "tian", "lai", "wo", "jia", "chi", "fan"});
  const EngineResult result = engine.convert(keys, UserBoostOverlay::empty(), 0);
  ASSERT_FALSE(result.clauses.empty());

  runtime::ManualClock clock;
  runtime::MainLoop loop;
  testing::ScriptedProvider::Config config;
  config.id = LLMBackendID::remote;
  // Makes the coordinator ask for a written sentence before it ranks, which is the order both
  // rounds depend on.
  config.writesBeforeRanking = true;
  auto provider = std::make_shared<testing::ScriptedProvider>(config, &clock);
  LLMCorrectionCoordinator::Options options;
  options.clock = &clock;
  options.latencyClock = &clock;
  // The validator uses the same readings and decoder as the conversion, so a sentence from the
  // engine is judged by the data that produced it.
  options.validator = CorrectionValidator(loader.readings(), engine.decoder());
  LLMCorrectionCoordinator coordinator(provider, std::make_shared<ConversionCorrectionEngine>(engine),
                                       engine.config(), std::move(options));
  std::vector<CorrectionEvent> events;
  auto stream = coordinator.subscribe();
  stream.listen(loop, [&](CorrectionEvent e) { events.push_back(std::move(e)); });

  CompositionSnapshot snapshot;
  snapshot.requestID = 1;
  snapshot.precedingContext = "周末安排";
  snapshot.clauses = result.clauses;
  snapshot.endedClause = true;
  // Adds a full stop to the engine's own sentence. The outcome is still agreed, so the extra mark
  // does not count as a correction.
  provider->onCorrect([](const CorrectionRequest& request) { return request.engineBest + "。"; });
  coordinator.onCompositionChanged(snapshot);
  ASSERT_TRUE(coordinator.waitUntilIdle());
  // The listener runs on this loop, so events stay empty until it is pumped, even once the
  // coordinator is idle.
  loop.runUntilIdle();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].engineBest, result.engineBest);
  EXPECT_EQ(events[0].outcome, CorrectionOutcome::agreed);
  const auto writes = provider->correctRequests();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].pinyin, "ta ming tian lai wo jia chi fan");
  EXPECT_EQ(writes[0].rawPinyin, keys);
  EXPECT_GE(writes[0].writeCandidates->size(), 2U);

  // Declined writes go on to the sweep over the engine's readings.
  provider->onCorrect([](const CorrectionRequest&) { return std::nullopt; });
  provider->onRank([](const RankingRequest& request) {
    // Picks the second candidate wherever there is one, which forces a result unlike the engine's
    // best; a sole candidate leaves index 0 as the only valid choice.
    return RankingResult{request.candidates.size() > 1 ? 1 : 0, std::nullopt};
  });
  // The clauses stay the same, and the new ID marks this as a separate request.
  snapshot.requestID = 2;
  coordinator.onCompositionChanged(snapshot);
  ASSERT_TRUE(coordinator.waitUntilIdle());
  loop.runUntilIdle();
  // The list still holds the first round's event, so three means that the sweep sent at least two.
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.back().outcome, CorrectionOutcome::corrected);
  ASSERT_TRUE(events.back().corrected.has_value());
  EXPECT_NE(*events.back().corrected, result.engineBest);
}

}  // namespace
}  // namespace brevanto
