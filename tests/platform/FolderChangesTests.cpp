#include "platform/FolderChanges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/SecretStore.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

using namespace std::chrono_literals;
using Wake = FolderChanges::Wake;

// Another process writing as the secret store does (a temporary file renamed
// into place), removing a file, and creating the watched folder only later:
// each wakes the waiter long before its time-out.
TEST(FolderChanges, WritesRemovalsAndALateFolderWakeTheWaiter) {
  testing::TempDir dir;
  const std::filesystem::path secrets = dir.path() / "secrets";
  FolderChanges changes({dir.path(), secrets});
  EXPECT_EQ(changes.waitFor(20ms, {}), Wake::timedOut);

  std::jthread writer([&secrets] {
    std::this_thread::sleep_for(50ms);
    FileSecretStore(secrets).write("token", "hosted-account-credential");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(changes.waitFor(10s, {}), Wake::changed);
  writer.join();
  // Until the rename has been seen; each wake comes well before the limit.
  while (changes.waitFor(100ms, {}) == Wake::changed) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  std::filesystem::remove(secrets / "hosted-account-credential");
  EXPECT_EQ(changes.waitFor(10s, {}), Wake::changed);
  { std::ofstream(dir.path() / "defaults.json") << "{}"; }
  EXPECT_EQ(changes.waitFor(10s, {}), Wake::changed);
}

// A stop or a wake ends a wait without a time-out at once, and a wake that
// came between waits ends the next one; neither counts as a change.
TEST(FolderChanges, AStopOrAWakeEndsAWaitWithoutATimeOut) {
  testing::TempDir dir;
  FolderChanges changes({dir.path()});
  changes.wake();
  EXPECT_EQ(changes.waitFor(std::nullopt, {}), Wake::woken);
  EXPECT_EQ(changes.waitFor(20ms, {}), Wake::timedOut) << "a wake is told once";

  std::jthread waker([&changes] {
    std::this_thread::sleep_for(50ms);
    changes.wake();
  });
  EXPECT_EQ(changes.waitFor(std::nullopt, {}), Wake::woken);
  waker.join();

  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(changes.waitFor(std::nullopt, stop.get_token()), Wake::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace brevanto::platform
