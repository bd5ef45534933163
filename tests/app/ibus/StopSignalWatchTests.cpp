#include "app/ibus/StopSignalWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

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

// A free loop quits as asked, and the watch lets the orderly shutdown run.
TEST(StopSignalWatchTest, AFreeLoopIsAskedToQuitAndShutsDownInOrder) {
  std::atomic<bool> quit{false};
  {
    StopSignalWatch watch([&quit] { quit = true; }, 5s);
    std::raise(SIGINT);
    for (int i = 0; i < 500 && !quit; ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace brevanto
