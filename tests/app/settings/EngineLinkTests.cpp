// The page links against a running engine: a composition root with its bus
// exports on a thread of its own (its own GLib context and main loop), on
// a private session bus, and the settings side on the test's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/engineexports/EngineExports.h"
#include "app/settings/DictionaryLink.h"
#include "app/settings/InputLink.h"
#include "app/settings/LearningDataModel.h"
#include "platform/Log.h"
#include "tests/app/environment/EnvironmentTestSupport.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/support/PrivateSessionBus.h"

namespace brevanto::settings {
namespace {

using brevanto::testing::BackendScratch;
using brevanto::testing::shippedEngineData;

// The engine process in miniature. Everything of it is made, used and
// destroyed on its own thread; the test reaches it only over the bus, or
// through inEngine() for what the bus does not show.
class EngineThread {
 public:
  // The new thread builds the whole engine and the constructor waits until it has either come up
  // or failed, so ok() and problem() are final once construction ends. The address and paths are
  // copied into the lambda. The scratch is captured by reference and read only before the ready
  // signal, while the caller is still waiting.
  EngineThread(const std::string& busAddress, const std::filesystem::path& data,
               const std::filesystem::path& defaults, const BackendScratch& scratch) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&, busAddress, data, defaults] {
      GMainContext* context = g_main_context_new();
      // Pushed before the loop, environment and server exist, so that GLib sources which look up
      // the thread default attach to this context. Otherwise they would land on the global one,
      // which the test's thread iterates.
      g_main_context_push_thread_default(context);
      {
        // The inner block makes the server, environment and loop go away, in that order, before
        // the context under them is popped and released.
        runtime::MainLoop loop;
        AppEnvironment::Places places;
        places.userDictionary = data / "userdict.sqlite";
        places.polishStyles = data / "styles.json";
        places.backends = scratch.sources();
        // The defaults both processes share.
        places.backends.defaultsPath = defaults;
        AppEnvironment environment(shippedEngineData(), loop, {}, std::move(places));
        std::string problem;
        auto server = enginebus::EngineBusServer::connect(busAddress, &problem);
        // The interfaces are exported before the name is requested, so a client that finds the
        // name finds them in place. The chain stops at the first step that fails, and that step's
        // text stays in problem.
        ok_ = server && exportEngineInterfaces(*server, environment, &problem) &&
              server->requestName(&problem);
        problem_ = problem;
        environment_ = &environment;
        // Setting the promise publishes ok_, problem_ and environment_ to the waiting constructor.
        // They must therefore be written before it, and the first two need no lock afterwards.
        ready.set_value();
        // One turn serves the bus without blocking, then the environment's own jobs, then at most
        // one job from inEngine(). The short sleep keeps the polling from using a full core.
        while (!stop_) {
          g_main_context_iteration(context, FALSE);
          loop.runUntilIdle();
          runPending();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        environment_ = nullptr;
      }
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    started.wait();
  }
  ~EngineThread() {
    // The flag must be set before the join, or the loop would run on and the join would never
    // return. After the join the environment and server are gone too.
    stop_ = true;
    thread_.join();
  }

  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }

  // Runs `f` on the engine's thread and returns its result.
  template <class F>
  auto inEngine(F f) -> decltype(f(std::declval<AppEnvironment&>())) {
    // The job waits for the engine loop's next turn, and whatever `f` throws comes out of get()
    // here. There is a single pending slot, so only one caller may wait at a time. A call from the
    // engine's own thread would block forever.
    std::packaged_task<decltype(f(std::declval<AppEnvironment&>()))()> task(
        [this, f] { return f(*environment_); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      // std::function needs a copyable target and a packaged_task can only be moved, so the slot
      // holds a reference to the local task. That relies on get() blocking until the job has run.
      pending_ = [&task] { task(); };
    }
    return result.get();
  }

 private:
  void runPending() {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // The job is taken out under the lock but run after it is released, so a long job does not
      // hold up the mutex. The slot is cleared explicitly because a moved-from std::function need
      // not be empty.
      job = std::move(pending_);
      pending_ = nullptr;
    }
    if (job) job();
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::string problem_;
  // Points at a local of the engine thread, and is set, used and cleared on that thread only.
  AppEnvironment* environment_ = nullptr;
  std::mutex mutex_;
  std::function<void()> pending_;
};

// Members are destroyed in reverse order: the client goes first, then the engine with its thread,
// then the scratch folders, and the bus last. Reordering them could take the bus away from an
// engine still on it.
class EngineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no private dbus-daemon: " << bus_.problem();
    // The engine gets the data folder and defaults file that the settings context uses, so what
    // one side stores the other can read.
    engine_ = std::make_unique<EngineThread>(bus_.address(), scratch_.context.dataFolder,
                                             *scratch_.defaults.path(), backends_);
    ASSERT_TRUE(engine_->ok()) << engine_->problem();
    std::string problem;
    client_ = enginebus::EngineBusClient::connect(bus_.address(), &problem);
    ASSERT_NE(client_, nullptr) << problem;
    scratch_.context.engine = client_.get();
  }
  void TearDown() override { scratch_.context.engine = nullptr; }

  // Delivers bus replies and the loop's jobs until `done` holds.
  template <class Predicate>
  bool settleUntil(Predicate done) {
    // The nullptr context is the global default, which this thread uses because it pushed no
    // other. The deadline is looked at only while `done` is still false. On a timeout the result
    // is false, so callers must assert it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      scratch_.loop.runUntilIdle();
    }
    return true;
  }

  brevanto::testing::PrivateSessionBus bus_;
  testing::StoredScratch scratch_;
  BackendScratch backends_;
  std::unique_ptr<EngineThread> engine_;
  std::unique_ptr<enginebus::EngineBusClient> client_;
};

TEST_F(EngineLinkTest, OneFlipOfThePolishSwitchIsLoggedOnce) {
  InputLink link(scratch_.context);
  platform::ScopedLogCapture log;
  link.setSwitch(AppEnvironment::polishEnabledKey, false);
  // Nothing is pumped between the flip and this read, so the test needs the value to have reached
  // the engine by the time setSwitch() returns.
  EXPECT_FALSE(engine_->inEngine([](AppEnvironment& env) { return env.polishEnabled(); }));
  link.setSwitch(AppEnvironment::polishEnabledKey, false);  // no change: no line
  const std::vector<std::string> lines = log.messages("polish");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "enabled=false"), 1) << ::testing::PrintToString(lines);
}

TEST_F(EngineLinkTest, SwitchesAndStylesChangeTheRunningEngine) {
  InputLink link(scratch_.context);
  link.setSwitch(AppEnvironment::completionEnabledKey, false);
  link.setSwitch(AppEnvironment::bracketPagingKey, true);
  EXPECT_FALSE(engine_->inEngine([](AppEnvironment& env) { return env.completionEnabled(); }));
  EXPECT_TRUE(engine_->inEngine(
      [](AppEnvironment& env) { return env.makeDependencies().bracketPagingEnabled(); }));
  // The engine stored them; this side reads them back.
  EXPECT_FALSE(link.storedSwitch(AppEnvironment::completionEnabledKey, true));

  // The list starts with one style. Adding makes two and selects the new one, which is checked
  // both through the link and inside the engine.
  const PolishStyle added = link.addStyle("随意");
  EXPECT_FALSE(added.isPreset);
  const InputLink::StyleList list = link.styles();
  ASSERT_EQ(list.styles.size(), 2U);
  EXPECT_EQ(list.selectedID, added.id);
  EXPECT_EQ(engine_->inEngine([](AppEnvironment& env) { return env.polishStyles().selectedID(); }),
            added.id);

  PolishStyle edited = added;
  edited.name = "更随意";
  link.updateStyle(edited);
  EXPECT_EQ(link.styles().styles.back().name, "更随意");
  // Deleting the professional style leaves one of the two, so the next delete is refused. The
  // added style is no preset, so resetting it gives nothing back. The engine's count ends at 1.
  link.selectStyle(PolishStyle::professionalID);
  EXPECT_TRUE(link.deleteStyle(PolishStyle::professionalID));
  EXPECT_FALSE(link.deleteStyle(added.id));  // never the last one
  EXPECT_FALSE(link.resetStyle(added.id).has_value());
  EXPECT_EQ(
      engine_->inEngine([](AppEnvironment& env) { return env.polishStyles().styles().size(); }),
      1U);
}

TEST_F(EngineLinkTest, DictionaryEditsAndTheClearReachTheLiveOverlay) {
  DictionaryLink link(scratch_.context);
  std::optional<LinkResult<Done>> added;
  // The answer arrives through a callback that runs while settleUntil() pumps, so `added` stays
  // empty until then and has to outlive the wait.
  link.addManualWord("uiui", "实施", [&](LinkResult<Done> result) { added = std::move(result); });
  ASSERT_TRUE(settleUntil([&] { return added.has_value(); }));
  ASSERT_TRUE(added->ok()) << added->error;
  EXPECT_TRUE(engine_->inEngine(
      [](AppEnvironment& env) { return env.overlay().current().boosts().count("uiui") > 0; }));

  std::optional<LinkResult<std::vector<DictionaryLink::Word>>> words;
  link.learnedWords([&](auto result) { words = std::move(result); });
  ASSERT_TRUE(settleUntil([&] { return words.has_value(); }));
  ASSERT_TRUE(words->ok());
  ASSERT_EQ(words->value->size(), 1U);
  EXPECT_TRUE(words->value->front().isManual);
  std::optional<LinkResult<std::vector<DictionaryLink::Event>>> events;
  link.recentEvents(200, [&](auto result) { events = std::move(result); });
  ASSERT_TRUE(settleUntil([&] { return events.has_value(); }));
  // One manual word must leave exactly one event, whose text after the edit is the word itself.
  ASSERT_EQ(events->value->size(), 1U);
  EXPECT_EQ(events->value->front().kind, "manual");
  EXPECT_EQ(events->value->front().spanAfter, "实施");

  LearningDataModel learning(link, scratch_.developerMode, scratch_.dir.path());
  learning.confirmClear();
  // This wait works only if isClearing() is already true when confirmClear() returns; otherwise
  // the checks below would run before the clear.
  ASSERT_TRUE(settleUntil([&] { return !learning.isClearing(); }));
  EXPECT_EQ(learning.clearResult(), "已清除。");
  EXPECT_TRUE(engine_->inEngine(
      [](AppEnvironment& env) { return env.overlay().current().boosts().empty(); }));
  scratch_.developerMode.setOn(true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the line is free to vary.
  EXPECT_EQ(learning.sourcesLine()->rfind("这一份装的是：lexicon.bin", 0), 0U);
}

}  // namespace
}  // namespace brevanto::settings
