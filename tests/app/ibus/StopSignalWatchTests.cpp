#include "app/ibus/StopSignalWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/learning/UserDictStore.h"
#include "platform/runtime/Task.h"
#include "tests/support/ManyWords.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadWakeups.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// A main loop that never gets round to quitting: the process still ends,
// with SIGTERM's status, once the grace has passed.
TEST(StopSignalWatchDeathTest, SigtermEndsTheProcessWhenTheMainLoopIsBusy) {
  EXPECT_EXIT(
      {
        StopSignalWatch watch([] {}, 200ms);
        std::raise(SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// SIGTERM while a large pull merges into the dictionary, after the main loop
// has ended and the teardown waits for that work: the process still ends
// within the grace, not when the merge is done, and the dictionary holds
// none of the merge (its transaction is rolled back), only what it held.
TEST(StopSignalWatchDeathTest, SigtermDuringALargePullEndsTheProcessWithinTheGraceAndStoresNothingOfIt) {
  brevanto::testing::TempDir dir;
  const auto database = dir.path() / "userdict.sqlite";
  const auto signalled = dir.path() / "signalled";
  UserDictStore(database).addWord("nihc", "你好");
  const SyncRecords pulled = testing::manyNewWords(200'000);
  EXPECT_EXIT(
      {
        UserDictStore store(database);
        StopSignalWatch watch([] {}, 1s);
        std::atomic<bool> merging{false};
        runtime::Task<void> pull = runtime::spawn([&] {
          merging = true;
          store.mergeFromSync(pulled.words, pulled.pairs);
        });
        while (!merging) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        watch.loopEnded();
        std::ofstream(signalled) << std::chrono::steady_clock::now().time_since_epoch().count();
        std::raise(SIGTERM);
        pull.join();  // the teardown, waiting for the work in flight
        std::_Exit(3);  // the merge ended first
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  std::int64_t raised = 0;
  std::ifstream(signalled) >> raised;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(ended - raised));
  EXPECT_LT(took, 3s) << "SIGTERM to exit took " << took.count() << " ms";
  std::printf("SIGTERM to exit during a 200,000-word merge: %lld ms\n", static_cast<long long>(took.count()));
  const auto words = UserDictStore(database).learnedWords();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words.front().word, "你好");
}

// A free loop quits as asked, and the watch lets the orderly shutdown run.
// Before the signal its thread sleeps: no wake-ups of its own.
TEST(StopSignalWatchTest, AFreeLoopIsAskedToQuitAndShutsDownInOrder) {
  std::atomic<bool> quit{false};
  {
    const testing::NewThreadWakeups wakeups;
    StopSignalWatch watch([&quit] { quit = true; }, 5s);
    std::this_thread::sleep_for(50ms);
    const std::int64_t before = wakeups.count();
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(wakeups.count() - before, 1) << "the idle watch woke up";
    EXPECT_FALSE(quit);
    std::raise(SIGINT);
    for (int i = 0; i < 500 && !quit; ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace brevanto
