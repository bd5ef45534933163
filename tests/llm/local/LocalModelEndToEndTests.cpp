// The local model end to end: a planted model in the Hugging Face hub
// cache, found by the real downloader, read by the real runtime through the
// manager, generating through the runner and the provider, and ranking
// through the real correction coordinator.

#include <gtest/gtest.h>

#include <fstream>

#include "llm/download/BrevantoModelDownloader.h"
#include "llm/local/MLXCorrectionProvider.h"
#include "llm/local/MLXModelManager.h"
#include "llm/local/MLXQwenRunner.h"
#include "tests/core/llm/CoordinatorTestSupport.h"
#include "tests/llm/local/LocalTestSupport.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp spells this id by hand as the directory models--tiny-org--Planted-4bit, with the slash
// turned into two hyphens. Change one and the other has to follow, or the downloader finds
// nothing.
constexpr const char* kModel = "tiny-org/Planted-4bit";

class LocalModelTest : public ::testing::Test {
 protected:
  // Builds the hub's own layout: refs/main holds a commit name, and the directory of that name
  // under snapshots holds the model files. The planted model is written to answer "OK", the text
  // the generation tests expect.
  void SetUp() override {
    const fs::path repo = dir.path() / "hub/models--tiny-org--Planted-4bit";
    fixtures::writePlantedChatModel(repo / "snapshots/abc123", "OK");
    fs::create_directories(repo / "refs");
    // The text must equal the snapshot directory's name. The temporary stream closes at the end of
    // the statement, so the ref is on disk before the downloader looks for it.
    std::ofstream(repo / "refs/main") << "abc123";
    auto downloader = std::make_shared<BrevantoModelDownloader>(dir.path() / "hub", dir.path() / "Documents/huggingface");
    MLXModelManager::Environment environment;
    environment.documentsHuggingFaceCache = dir.path() / "Documents/huggingface";
    // No server is started behind this base URL, so a load can succeed only from the planted
    // snapshot.
    manager = std::make_shared<MLXModelManager>(kModel, dir.path() / "cache", "http://127.0.0.1:9", 720s,
                                                std::move(downloader), CorrectionPromptBuilder(),
                                                MLXModelManager::defaultGPUCacheLimitBytes, std::move(environment));
    runner = std::make_shared<MLXQwenRunner>(manager);
  }
  // A new provider shares the fixture's runner, and with it the model the manager already holds.
  // It runs on the steady clock, so its limits of 2 s for ranking and 4 s for polishing pass in
  // real time.
  std::shared_ptr<MLXCorrectionProvider> makeProvider() {
    return std::make_shared<MLXCorrectionProvider>(runner, CorrectionPromptBuilder(), 720s, 2s, 4s, 1.0, 80,
                                                   runtime::SteadyClock::shared(), nullptr);
  }

  ::brevanto::testing::TempDir dir;
  // Members are destroyed in reverse order, so the log capture and the temporary directory outlive
  // the manager and the runner that use them.
  platform::ScopedLogCapture logs;
  std::shared_ptr<MLXModelManager> manager;
  std::shared_ptr<MLXQwenRunner> runner;
};

TEST_F(LocalModelTest, ASnapshotInTheHubCacheIsFoundWarmLoadedAndCountsNoBytes) {
  EXPECT_EQ(manager->availabilityProbe(), LLMProviderAvailability::availableOnDemand());
  EXPECT_TRUE(manager->warmLoadIfCached());
  EXPECT_EQ(manager->state(), MLXModelState::ready());
  const auto lines = logs.messages("model");
  EXPECT_EQ(lines.front(), "warmLoad start model=tiny-org/Planted-4bit");
  EXPECT_EQ(lines[1], "load start model=tiny-org/Planted-4bit phase=loadingWeights cached=true");
  // The duration is real time, so only the prefix is compared. The byte count is 0 because the
  // manager measures its own cache and the Documents root, and this snapshot lies in neither.
  EXPECT_TRUE(lines.back().starts_with("load done model=tiny-org/Planted-4bit bytes=0 durationMs=")) << lines.back();
  EXPECT_EQ(runner->modelDisplayName(), kModel);  // no preset has this model
  std::vector<ModelLoadProgress> seen;
  runner->load([&](const ModelLoadProgress& p) { seen.push_back(p); });
  EXPECT_TRUE(seen.empty());  // already loaded: no progress

  // Dropping the model makes the same load call do its work again, and this time the sink hears
  // both phases.
  manager->unload();
  runner->load([&](const ModelLoadProgress& p) { seen.push_back(p); });
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), (ModelLoadProgress{ModelLoadPhase::downloading, 1.0}));  // the local snapshot
  EXPECT_EQ(seen.back(), (ModelLoadProgress{ModelLoadPhase::loadingWeights, 1.0}));
  EXPECT_EQ(runner->lifecycleProbe(), LLMModelLifecycle(LLMModelLifecycle::Kind::ready));
}

TEST_F(LocalModelTest, GenerationIsGreedyBoundedAndLoadsFirst) {
  const CorrectionRequest request(1, "", "tamf", "他们", 24, std::nullopt, std::nullopt, "");
  EXPECT_EQ(manager->run(request, "改正", "输入"), "OK");
  EXPECT_EQ(manager->state(), MLXModelState::ready());
  EXPECT_EQ(manager->run(request, "改正", "输入"), "OK");  // the same again: greedy
  CorrectionRequest oneToken = request;
  oneToken.maxNewTokens = 1;
  // The planted model spends one token on each letter, so a limit of 1 cuts "OK" down to "O".
  EXPECT_EQ(manager->run(oneToken, "改正", "输入"), "O");
  // A token limit of 0 gives an empty text rather than an error, even with example turns in the
  // prompt.
  EXPECT_EQ(manager->polish("正式", {{"u1", "a1"}, {"u2", "a2"}}, 0, "原句"), "");
  EXPECT_EQ(manager->polish("正式", {}, 8, "原句"), "OK");
  EXPECT_EQ(manager->acquireSession().respond("x"), "OK");
  EXPECT_TRUE(manager->lastUsed().has_value());

  // The same answers now come through provider, runner and manager; the provider adds the backend
  // id to a correction.
  auto provider = makeProvider();
  EXPECT_EQ(provider->correct(request), (CorrectionResult{"OK", LLMBackendID::mlx}));
  EXPECT_EQ(provider->polish(PolishRequest(2, "原句", "", "", "正式", {{"u", "a"}}, 8)), "OK");
  EXPECT_EQ(provider->complete(CompletionRequest(3, "今天", "前文", 8)), "OK");
}

TEST_F(LocalModelTest, ACorrectionPassRunsThroughTheCoordinatorOnTheLocalModel) {
  using ::brevanto::testing::clauseOf;
  using ::brevanto::testing::keysOf;
  auto provider = makeProvider();
  auto engine = std::make_shared<::brevanto::testing::TableEngine>();
  const std::string tamf = keysOf({"ta", "men"});
  // Two readings for the same keys give the coordinator something to rank. With a single candidate
  // the provider declines before it reaches the model.
  engine->readings(tamf, {{"他们", -1}, {"她们", -2}});
  runtime::ManualClock clock;
  runtime::MainLoop loop;
  LLMCorrectionCoordinator::Options options;
  // Options holds a plain pointer, so the clock is declared outside the coordinator's scope and
  // outlives it. The test does not advance it; the provider keeps its own steady clock.
  options.clock = &clock;
  options.latencyClock = &clock;
  std::vector<CorrectionEvent> events;
  {
    LLMCorrectionCoordinator coordinator(provider, engine, LatticeConfig(), std::move(options));
    auto stream = coordinator.subscribe(1);
    stream.listen(loop, [&](CorrectionEvent e) { events.push_back(std::move(e)); });
    CompositionSnapshot snapshot;
    snapshot.requestID = 1;
    snapshot.precedingContext = "前文";
    snapshot.clauses = {clauseOf(tamf, "他们")};
    snapshot.compositionID = 1;
    snapshot.endedClause = true;
    coordinator.onCompositionChanged(snapshot);
    // Wait for the pass first, then run the loop. The listener is called from the loop, so
    // draining it earlier could miss the final event.
    ASSERT_TRUE(coordinator.waitUntilIdle(30s));
    loop.runUntilIdle();
    EXPECT_EQ(coordinator.currentBackendStatus().modelName, kModel);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().isFinal);
  // Whatever the model said, the sentence is one the engine offered.
  const std::string landed = events.back().corrected.value_or(events.back().engineBest);
  // With no correction in the event, value_or falls back to the engine's best, so a declined
  // ranking passes this check too.
  EXPECT_TRUE(landed == "他们" || landed == "她们") << landed;
  EXPECT_EQ(provider->state(), MLXModelState::ready());
  const auto loads = logs.messages("model");
  EXPECT_EQ(std::count_if(loads.begin(), loads.end(), [](const std::string& l) { return l.starts_with("load start"); }),
            1);
  // The clause went to the model; a ranking it could not answer is a clean
  // decline, never a load failure.
  const auto ranks = logs.messages("rank");
  // The whole line is matched. Lengths count characters, not bytes: the context "前文" is 2 long
  // although it takes 6 bytes in UTF-8.
  EXPECT_NE(std::find(ranks.begin(), ranks.end(),
                      "request id=1 backend=mlx clause=0 of=1 syllables=2 candidates=2 contextLen=2 surroundingLen=0 "
                      "followingLen=0 contextSource=imk"),
            ranks.end());
  for (const std::string& line : ranks) EXPECT_EQ(line.find("loadFailed"), std::string::npos) << line;
}

}  // namespace
}  // namespace brevanto::llm
