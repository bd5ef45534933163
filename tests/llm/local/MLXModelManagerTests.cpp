/*
 * Checks how the manager loads one model, shares it, reports on it and lets it go. A load passes
 * from the scripted downloader, which yields a folder, to the scripted loader, which yields a
 * container; state, progress sink and log are compared along the way. Two clocks are in play: the
 * manual one drives durations and the pause after a failure, the wall clock drives the last use
 * and idle unloading. Hooks on the downloader and the loader read the manager's state in the
 * middle of a load.
 */
#include "llm/local/MLXModelManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Task.h"
#include "tests/llm/local/LocalTestSupport.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Latch;
using testing::ScriptedDownloader;
using testing::ScriptedLoader;
using Kind = MLXModelState::Kind;

// The slash makes this two nested directories under a "models" root, which is how the tests below
// plant files for it.
constexpr const char* kModel = "mlx-community/Tiny-4bit";

// A wall clock that moves only when told.
struct ManualWallClock {
  // Atomic, because the manager may read the time on a load's thread while the test moves it.
  std::atomic<std::int64_t> seconds{1'000'000};
  MLXModelManager::WallClock clock() {
    // Captures this object, so the clock has to outlive the manager that reads it.
    return [this] { return MLXModelManager::WallTime(std::chrono::seconds(seconds.load())); };
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  // The manager gets pointers into the fixture (the clock, and the loader through its lambda), so
  // it must be destroyed before the fixture. The tests ensure that by keeping it in a local
  // variable. `work` replaces the calls that need a real model.
  std::unique_ptr<MLXModelManager> make(MLXModelManager::ModelWork work = {}) {
    MLXModelManager::Environment environment;
    environment.clock = &clock;
    environment.wallClock = wall.clock();
    environment.loader = loader.loader();
    environment.documentsHuggingFaceCache = dir.path() / "Documents/huggingface";
    environment.work = std::move(work);
    environment.snapshotSource = source;
    return std::make_unique<MLXModelManager>(kModel, dir.path() / "cache", "http://127.0.0.1:9", 720s, downloader,
                                             CorrectionPromptBuilder(), MLXModelManager::defaultGPUCacheLimitBytes,
                                             std::move(environment));
  }
  // Copied by make(), so a test has to set it before it builds the manager.
  MLXModelManager::SnapshotSource source = MLXModelManager::SnapshotSource::localOrDownload;
  std::vector<std::string> modelLog() const { return logs.messages("model"); }

  ::brevanto::testing::TempDir dir;
  platform::ScopedLogCapture logs;
  runtime::ManualClock clock;
  ManualWallClock wall;
  std::shared_ptr<ScriptedDownloader> downloader = std::make_shared<ScriptedDownloader>();
  ScriptedLoader loader;
};

TEST_F(ManagerTest, TwoCallersShareOneLoadAndOnlyTheStartersSinkHearsProgress) {
  auto manager = make();
  downloader->hold = std::make_shared<Latch>();
  downloader->reportsAfterHold = {};
  std::vector<ModelLoadProgress> first, second;
  std::mutex mutex;
  auto starter = runtime::spawn([&] {
    return manager->loadIfNeeded([&](const ModelLoadProgress& p) {
      std::lock_guard lock(mutex);
      first.push_back(p);
    });
  });
  // From here the load is known to be inside the downloader and held there, so the state below is
  // the one before any report.
  ASSERT_TRUE(downloader->entered.wait());
  EXPECT_EQ(manager->state(), MLXModelState::downloading(0.0));
  auto joiner = runtime::spawn([&] {
    return manager->loadIfNeeded([&](const ModelLoadProgress& p) {
      std::lock_guard lock(mutex);
      second.push_back(p);
    });
  });
  std::this_thread::sleep_for(50ms);  // lets the second caller join the load
  // Written while the load is held. Opening the latch afterwards orders this write before the
  // loader's read on the other thread.
  loader.reports = {0.0, 1.0};
  downloader->hold->open();
  const auto a = starter.get();
  const auto b = joiner.get();
  // The same container, not two equal ones: both calls waited for a single load.
  EXPECT_EQ(a, b);
  EXPECT_EQ(downloader->calls, 1);
  EXPECT_EQ(loader.calls, 1);
  // The downloader had nothing to report, so the sink hears only the weight phase.
  EXPECT_EQ(first, (std::vector<ModelLoadProgress>{{ModelLoadPhase::loadingWeights, 0.0},
                                                   {ModelLoadPhase::loadingWeights, 1.0}}));
  EXPECT_TRUE(second.empty());
  const auto log = modelLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("load start"); }), 1);
  EXPECT_EQ(log.front(), "load start model=mlx-community/Tiny-4bit phase=downloading cached=false");
  EXPECT_EQ(manager->state(), MLXModelState::ready());
  EXPECT_TRUE(manager->isLoaded());
  // The wall clock has not moved, so the stamp equals the current time.
  EXPECT_EQ(manager->lastUsed(), wall.clock()());
}

TEST_F(ManagerTest, ACachedLoadStillAsksTheDownloaderAndLogsItsReportAsADownload) {
  fs::create_directories(dir.path() / "cache/models" / kModel);
  // These 10 bytes are what the log line counts below; config.json next to it adds nothing.
  std::ofstream(dir.path() / "cache/models" / kModel / "model.safetensors") << std::string(10, 'w');
  std::ofstream(dir.path() / "cache/models" / kModel / "config.json") << "{}";
  downloader->local = true;
  downloader->reports = {1.0};
  std::vector<MLXModelState> states;
  auto manager = make();
  // Set after make() because the hook reads the manager, and before the load that calls it.
  downloader->afterReport = [&](double) { states.push_back(manager->state()); };
  std::vector<ModelLoadProgress> sink;
  manager->loadIfNeeded([&](const ModelLoadProgress& p) { sink.push_back(p); });
  EXPECT_EQ(sink, (std::vector<ModelLoadProgress>{{ModelLoadPhase::downloading, 1.0}}));
  // The load starts in the weight phase because the files are cached, yet a report from the
  // downloader still moves the state to downloading.
  EXPECT_EQ(states, (std::vector<MLXModelState>{MLXModelState::downloading(1.0)}));
  EXPECT_EQ(modelLog(), (std::vector<std::string>{
                            "load start model=mlx-community/Tiny-4bit phase=loadingWeights cached=true",
                            "load progress model=mlx-community/Tiny-4bit phase=downloading percent=100",
                            "load done model=mlx-community/Tiny-4bit bytes=10 durationMs=0"}));
  // A second call takes the held model: nothing logged, no second load.
  logs.sink().clear();
  // Also shows that the sink can be left out.
  manager->loadIfNeeded();
  EXPECT_TRUE(modelLog().empty());
  EXPECT_EQ(downloader->calls, 1);
}

TEST_F(ManagerTest, MilestonesAreLoggedOncePerWholePercentAndPhase) {
  // As whole percents these are 0, 0, 25, 25 and 50, so three of the five reports are milestones.
  downloader->reports = {0.0, 0.004, 0.25, 0.2501, 0.5};
  loader.reports = {0.0, 0.5, 1.0};
  std::vector<MLXModelState> downloadStates, weightStates;
  auto manager = make();
  downloader->afterReport = [&](double) { downloadStates.push_back(manager->state()); };
  loader.afterReport = [&](double) { weightStates.push_back(manager->state()); };
  std::vector<ModelLoadProgress> sink;
  manager->loadIfNeeded([&](const ModelLoadProgress& p) { sink.push_back(p); });
  EXPECT_EQ(sink.size(), 8u);  // every report reaches the sink
  // The state moves with the milestones too: after 0.004 it still says 0.0, and after 0.2501 it
  // still says 0.25.
  EXPECT_EQ(downloadStates,
            (std::vector<MLXModelState>{MLXModelState::downloading(0.0), MLXModelState::downloading(0.0),
                                        MLXModelState::downloading(0.25), MLXModelState::downloading(0.25),
                                        MLXModelState::downloading(0.5)}));
  EXPECT_EQ(weightStates, std::vector<MLXModelState>(3, MLXModelState::loading()));
  const std::string m = "model=mlx-community/Tiny-4bit ";
  // The weight phase logs percent=0 again after the download reached 50, so percents are counted
  // separately for each phase. Durations are 0 because the manual clock stands still.
  EXPECT_EQ(modelLog(), (std::vector<std::string>{
                            "load start " + m + "phase=downloading cached=false",
                            "load progress " + m + "phase=downloading percent=0",
                            "load progress " + m + "phase=downloading percent=25",
                            "load progress " + m + "phase=downloading percent=50",
                            "load progress " + m + "phase=loadingWeights percent=0",
                            "load progress " + m + "phase=loadingWeights percent=50",
                            "load progress " + m + "phase=loadingWeights percent=100",
                            "load done " + m + "bytes=0 durationMs=0"}));
}

TEST(PercentGateTest, LetsEachNewWholePercentThroughOnce) {
  PercentGate gate;
  struct Case {
    double fraction;
    bool passes;
  };
  // The cases share one gate, so their order matters. After 0.25 has passed, 0.24 is held back for
  // being lower. NaN, infinity and 1e300 are refused and leave the gate as it was, so 0.26 still
  // passes; converting such values to an integer would be undefined in C++.
  const Case cases[] = {{std::nan(""), false}, {0.0, true},   {0.004, false}, {0.25, true},
                        {0.2501, false},       {0.24, false}, {std::numeric_limits<double>::infinity(), false},
                        {1e300, false},        {0.26, true},  {1.0, true},    {1.0, false}};
  for (const Case& c : cases) EXPECT_EQ(gate.crossedWholePercent(c.fraction), c.passes) << c.fraction;
}

TEST_F(ManagerTest, AFailedLoadReachesEveryCallerAndTheNextCallLoadsAgain) {
  downloader->error = std::make_exception_ptr(DownloaderError(DownloaderError::Kind::allSourcesFailed, "manifest status 404"));
  auto manager = make();
  EXPECT_THROW(manager->loadIfNeeded(), DownloaderError);
  // State and lifecycle carry just the kind of the error; the detail about the manifest appears in
  // the log line.
  EXPECT_EQ(manager->state(), MLXModelState::failed("allSourcesFailed"));
  EXPECT_FALSE(manager->isUsable());
  EXPECT_EQ(manager->lifecycle(), LLMModelLifecycle::failed("allSourcesFailed"));
  const auto last = logs.sink().records().back();
  EXPECT_EQ(last.level, platform::LogLevel::error);
  EXPECT_EQ(last.message,
            "load failed model=mlx-community/Tiny-4bit durationMs=0 error=allSourcesFailed: manifest status 404");

  // Within the back-off the failure comes back without a new attempt.
  downloader->error = nullptr;
  // One millisecond short of the back-off. The downloader would succeed by now, so the exception
  // below is the remembered failure, and the call count stays at 1.
  clock.advance(MLXModelManager::defaultRetryBackoff - 1ms);
  EXPECT_THROW(manager->loadIfNeeded(), DownloaderError);
  EXPECT_EQ(downloader->calls, 1);
  // The back-off ends exactly at its full length, not one step after it.
  clock.advance(1ms);
  EXPECT_NE(manager->loadIfNeeded(), nullptr);
  EXPECT_EQ(downloader->calls, 2);
  EXPECT_TRUE(manager->isUsable());
}

TEST_F(ManagerTest, TypingNeverDownloadsAndAMissingSnapshotBacksOff) {
  source = MLXModelManager::SnapshotSource::localOnly;
  auto manager = make();
  EXPECT_THROW(manager->loadIfNeeded(), DownloaderError);
  EXPECT_THROW(manager->loadIfNeeded(), DownloaderError);
  // With localOnly the manager asks whether the files are present and stops there; the downloader
  // is not asked to ensure the model.
  EXPECT_EQ(downloader->calls, 0);
  EXPECT_EQ(manager->state(), MLXModelState::failed("notFoundLocally"));
  EXPECT_FALSE(manager->isUsable());
  // Once the files are there (the user fetched them), the next load after
  // the back-off reads them.
  downloader->local = true;
  clock.advance(MLXModelManager::defaultRetryBackoff);
  EXPECT_NE(manager->loadIfNeeded(), nullptr);
  // Once the files are present the downloader is called after all, since it is what returns the
  // folder to load from.
  EXPECT_EQ(downloader->calls, 1);
}

TEST_F(ManagerTest, UnloadDuringALoadSetsUnloadedAtOnceAndTheStarterRecordsTheOutcome) {
  // Covers both kinds of downloader: one that throws when cancelled, and one that ignores the
  // cancellation and finishes.
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws);
    // A new downloader for each round, because an opened `entered` latch stays open and would let
    // the second round run ahead of its load.
    downloader = std::make_shared<ScriptedDownloader>();
    downloader->hold = std::make_shared<Latch>();
    downloader->throwOnCancel = throws;
    downloader->reportsAfterHold = {0.7};
    auto manager = make();
    std::vector<MLXModelState> late;
    downloader->afterReport = [&](double) { late.push_back(manager->state()); };
    // Turns the outcome into a bool, so that the cancellation ends inside the task and get() can
    // be compared with `throws`.
    auto starter = runtime::spawn([&] {
      try {
        return manager->loadIfNeeded() != nullptr;
      } catch (const runtime::CancellationError&) {
        return false;
      }
    });
    ASSERT_TRUE(downloader->entered.wait());
    // Requests a stop on the load, which ends the downloader's wait; nobody opens `hold` in this
    // test.
    manager->unload();
    EXPECT_EQ(manager->state(), MLXModelState::unloaded());
    EXPECT_EQ(starter.get(), !throws);
    EXPECT_EQ(late, std::vector<MLXModelState>{MLXModelState::unloaded()});  // the late report changed nothing
    // The starter records its outcome after the unload. A cancelled load therefore ends as failed,
    // and one that finished anyway ends as ready with the model held.
    EXPECT_EQ(manager->state().kind, throws ? Kind::failed : Kind::ready);
    EXPECT_EQ(manager->isLoaded(), !throws);
  }
}

TEST_F(ManagerTest, UnloadReleasesTheModelAndResetsAFailure) {
  auto manager = make();
  manager->loadIfNeeded();
  ASSERT_EQ(loader.made.size(), 1u);
  logs.sink().clear();
  manager->unload();
  // The fixture keeps a weak pointer, so an expired one proves that the manager gave up the last
  // reference.
  EXPECT_TRUE(loader.made[0].expired());  // nothing keeps the weights
  EXPECT_EQ(manager->state(), MLXModelState::unloaded());
  EXPECT_EQ(manager->lastUsed(), std::nullopt);
  EXPECT_EQ(modelLog(), std::vector<std::string>{"unloaded model=mlx-community/Tiny-4bit"});

  loader.error = std::make_exception_ptr(std::runtime_error("bad weights"));
  EXPECT_THROW(manager->loadIfNeeded(), std::runtime_error);
  EXPECT_FALSE(manager->isUsable());
  logs.sink().clear();
  // No model is held now, so nothing is logged, but the remembered failure is cleared and the
  // manager is usable again without waiting for the back-off.
  manager->unload();
  EXPECT_TRUE(modelLog().empty());
  EXPECT_EQ(manager->state(), MLXModelState::unloaded());
  EXPECT_TRUE(manager->isUsable());
}

TEST_F(ManagerTest, IdleUnloadComesAtTheTimeOutOnTheWallClock) {
  auto manager = make();
  manager->unloadIfIdle();  // nothing loaded: nothing to do
  manager->loadIfNeeded();
  // 719 s is one short of the 720 s limit and keeps the model. The next second reaches the limit
  // exactly, and that is enough to unload.
  wall.seconds += 719;
  manager->unloadIfIdle();
  EXPECT_TRUE(manager->isLoaded());
  wall.seconds += 1;
  manager->unloadIfIdle();
  // The manual clock did not move in this test: idleness is measured on the wall clock alone.
  EXPECT_FALSE(manager->isLoaded());
  EXPECT_EQ(manager->state(), MLXModelState::unloaded());
}

TEST_F(ManagerTest, AvailabilityAndLifecycleFollowTheDiskAndTheModel) {
  auto manager = make();
  EXPECT_EQ(manager->availabilityProbe(), LLMProviderAvailability::needsDownload(std::nullopt));
  EXPECT_EQ(manager->lifecycle(), LLMModelLifecycle(LLMModelLifecycle::Kind::notDownloaded));
  downloader->local = true;
  EXPECT_EQ(manager->availabilityProbe(), LLMProviderAvailability::availableOnDemand());
  EXPECT_EQ(manager->lifecycle(), LLMModelLifecycle(LLMModelLifecycle::Kind::notLoaded));
  EXPECT_TRUE(manager->wouldHitLocalCache());
  manager->loadIfNeeded();
  // A model held in memory outweighs the disk: availability stays ready although the files are
  // reported gone.
  downloader->local = false;  // deleted from disk since
  EXPECT_EQ(manager->availabilityProbe(), LLMProviderAvailability::ready());
  EXPECT_EQ(manager->lifecycle(), LLMModelLifecycle(LLMModelLifecycle::Kind::ready));

  manager->unload();
  downloader->local = true;
  loader.error = std::make_exception_ptr(std::runtime_error("bad weights"));
  EXPECT_THROW(manager->loadIfNeeded(), std::runtime_error);
  // After a failed load the two answers differ. Availability looks at the files, which are
  // present, while the lifecycle shows the failure.
  EXPECT_EQ(manager->availabilityProbe(), LLMProviderAvailability::availableOnDemand());
  EXPECT_EQ(manager->lifecycle(), LLMModelLifecycle::failed("bad weights"));
}

TEST_F(ManagerTest, WarmLoadLoadsOnlyWhatIsOnDisk) {
  auto manager = make();
  EXPECT_FALSE(manager->warmLoadIfCached());
  EXPECT_EQ(modelLog(), std::vector<std::string>{"warmLoad skipped reason=notCached model=mlx-community/Tiny-4bit"});
  // The missing files are noticed before the downloader is called, so a warm load cannot start a
  // download.
  EXPECT_EQ(downloader->calls, 0);

  downloader->local = true;
  loader.error = std::make_exception_ptr(std::runtime_error("bad weights"));
  logs.sink().clear();
  // A failing warm load answers false instead of throwing; the reason goes to the log and the
  // state.
  EXPECT_FALSE(manager->warmLoadIfCached());
  EXPECT_EQ(modelLog().front(), "warmLoad start model=mlx-community/Tiny-4bit");
  EXPECT_EQ(modelLog().back(), "warmLoad failed model=mlx-community/Tiny-4bit error=bad weights");
  EXPECT_EQ(manager->state(), MLXModelState::failed("bad weights"));

  // Not again before the back-off has passed.
  loader.error = nullptr;
  // The loader would succeed by now, so the false comes from the back-off, and the loader's count
  // stays at 1.
  EXPECT_FALSE(manager->warmLoadIfCached());
  EXPECT_EQ(loader.calls, 1);
  clock.advance(MLXModelManager::defaultRetryBackoff);
  EXPECT_TRUE(manager->warmLoadIfCached());
  EXPECT_TRUE(manager->isLoaded());
  logs.sink().clear();
  // A model already in memory counts as success and logs nothing, not even the start line.
  EXPECT_TRUE(manager->warmLoadIfCached());
  EXPECT_TRUE(modelLog().empty());
}

TEST_F(ManagerTest, WeightBytesComeFromOurCacheThenTheDocumentsRootNeverTheHub) {
  auto manager = make();
  EXPECT_EQ(manager->weightBytesOnDisk(), 0);
  const fs::path documents = dir.path() / "Documents/huggingface/models" / kModel;
  fs::create_directories(documents);
  std::ofstream(documents / "a.safetensors") << std::string(7, 'x');
  std::ofstream(documents / "b.safetensors") << std::string(5, 'x');
  std::ofstream(documents / "tokenizer.json") << std::string(100, 'x');
  // 7 + 5 = 12: the sizes of the .safetensors files are added up, and the 100 bytes of
  // tokenizer.json are left out.
  EXPECT_EQ(manager->weightBytesOnDisk(), 12);
  const fs::path ours = dir.path() / "cache/models" / kModel;
  fs::create_directories(ours);
  std::ofstream(ours / "model.safetensors") << std::string(3, 'x');
  // The first root that has weights decides. The result is 3, not 15, so the two roots are not
  // summed.
  EXPECT_EQ(manager->weightBytesOnDisk(), 3);
}

TEST_F(ManagerTest, ScoringAndSearchLoadStampTheUseAndBuildTheTokenIndexOnce) {
  std::atomic<int> indexBuilds = 0;
  MLXModelManager::ModelWork work;
  // Stands in for the model's scoring and checks that context and suffix arrive unchanged.
  work.logLikelihoods = [](LoadedModel&, const std::string& context, const std::vector<std::string>& candidates,
                           const std::string& suffix) {
    EXPECT_EQ(context, "前文");
    EXPECT_EQ(suffix, "后文");
    return std::vector<double>(candidates.size(), -2.5);
  };
  // Counts the builds through a reference, so the counter is declared before the manager that
  // holds this function.
  work.hanziTokenIndex = [&](LoadedModel&) {
    ++indexBuilds;
    HanziTokenIndex index;
    index.byFirst["他"] = {{7, {"他"}}};
    return index;
  };
  work.searchClause = [](LoadedModel&, const HanziTokenIndex& index, const std::string&,
                         const std::vector<std::vector<std::string>>& syllables, std::int64_t beamWidth,
                         std::int64_t) {
    // Shows that the search is handed the index built above, also after the model has been
    // unloaded and loaded again.
    EXPECT_EQ(index.byFirst.count("他"), 1u);
    if (syllables.empty() || beamWidth < 1) return std::vector<std::string>{};
    return std::vector<std::string>{"他"};
  };
  auto manager = make(std::move(work));

  // No candidates means an empty answer straight away, without a load and without a stamp of use.
  EXPECT_TRUE(manager->score("前文", {}, "后文").empty());
  EXPECT_EQ(downloader->calls, 0);  // no candidates: not even loaded
  EXPECT_EQ(manager->lastUsed(), std::nullopt);

  EXPECT_EQ(manager->score("前文", {"他们", "她们"}, "后文"), (std::vector<double>{-2.5, -2.5}));
  // Moves the time on, so the stamp checked below can only come from the search and not from the
  // scoring before it.
  wall.seconds += 30;
  EXPECT_TRUE(manager->searchClause("", {}, 8, 8).empty());  // loads and indexes all the same
  EXPECT_EQ(manager->lastUsed(), wall.clock()());
  EXPECT_TRUE(manager->hasHanziTokenIndex());
  EXPECT_EQ(manager->searchClause("", {{"他"}}, 8, 8), std::vector<std::string>{"他"});
  manager->unload();
  EXPECT_TRUE(manager->hasHanziTokenIndex());  // an unload keeps it
  EXPECT_EQ(manager->searchClause("", {{"他"}}, 0, 8), std::vector<std::string>{});
  // Three searches with an unload between them needed one build, because the index is kept apart
  // from the model.
  EXPECT_EQ(indexBuilds, 1);
  // The first scoring loaded the model, and the search after the unload loaded it once more.
  EXPECT_EQ(loader.calls, 2);
}

TEST_F(ManagerTest, ScoringErrorsReachTheCallerUnchanged) {
  MLXModelManager::ModelWork work;
  work.logLikelihoods = [](LoadedModel&, const std::string&, const std::vector<std::string>&,
                           const std::string&) -> std::vector<double> { throw ScoringError::emptyCandidate(1); };
  auto manager = make(std::move(work));
  // Caught by its type rather than with EXPECT_THROW, so the index it carries can be checked too:
  // 1, the place of the empty candidate.
  try {
    manager->score("", {"他", ""}, "");
    FAIL() << "no error";
  } catch (const MLXModelManager::ScoringError& error) {
    EXPECT_EQ(error.index(), 1);
  }
  downloader->error = std::make_exception_ptr(std::runtime_error("offline"));
  // Without this the held model would serve the search and the downloader's error would not come
  // up. The load fails before the search itself is reached, so the test gives no search function.
  manager->unload();
  EXPECT_THROW(manager->searchClause("", {{"他"}}, 8, 8), std::runtime_error);
}

}  // namespace
}  // namespace brevanto::llm
