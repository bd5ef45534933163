#include "platform/runtime/RaceWithTimeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"

namespace brevanto::runtime {
namespace {

using namespace std::chrono_literals;

// The race blocks its caller, so each test runs it in a task of its own and
// drives the clock from the test thread. Two sleepers: the race's timer and
// the operation.
TEST(RaceWithTimeoutTest, OperationThatEndsFirstGivesItsValue) {
  ManualClock clock;
  const Clock::Instant start = clock.now();
  Task<std::optional<int>> race = spawn([&] {
    return raceWithTimeout(2s, clock, [&](std::stop_token stop) {
      clock.sleepFor(10ms, stop);
      return 42;
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(10ms);
  EXPECT_EQ(race.get(), 42);
  EXPECT_EQ(clock.now() - start, 10ms);
  EXPECT_EQ(clock.sleeperCount(), 0u);  // the timer was stopped, not left behind
}

TEST(RaceWithTimeoutTest, TimeOutCancelsAnOperationThatListens) {
  ManualClock clock;
  bool operationCancelled = false;
  Task<std::optional<int>> race = spawn([&] {
    return raceWithTimeout(2s, clock, [&](std::stop_token stop) {
      operationCancelled = !clock.sleepFor(3s, stop);
      return 7;
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(2s);
  EXPECT_EQ(race.get(), std::nullopt);
  EXPECT_TRUE(operationCancelled);
}

// The race returns only once the losing operation has ended, even when it
// ignores the cancellation; its late value is thrown away.
TEST(RaceWithTimeoutTest, TimeOutWaitsForAnOperationThatIgnoresCancellation) {
  ManualClock clock;
  const Clock::Instant start = clock.now();
  Task<std::optional<int>> race = spawn([&] {
    return raceWithTimeout(2s, clock, [&] {
      clock.sleepFor(3s, {});
      return 7;
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(2s);
  // The timer is done; the operation still sleeps, and so the race waits.
  EXPECT_EQ(clock.sleeperCount(), 1u);
  EXPECT_FALSE(race.isFinished());
  clock.advance(1s);
  EXPECT_EQ(race.get(), std::nullopt);
  EXPECT_EQ(clock.now() - start, 3s);
}

TEST(RaceWithTimeoutTest, CancellingTheCallerCancelsBothSides) {
  ManualClock clock;
  bool operationCancelled = false;
  Task<std::optional<int>> race = spawn([&] {
    return raceWithTimeout(2s, clock, [&](std::stop_token stop) {
      operationCancelled = !clock.sleepFor(3s, stop);
      return 7;
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(2));
  race.cancel();
  EXPECT_EQ(race.get(), std::nullopt);
  EXPECT_TRUE(operationCancelled);
  EXPECT_EQ(clock.now(), Clock::Instant{});
}

TEST(RaceWithTimeoutTest, WinnersExceptionIsRethrownAndALosersIsDropped) {
  ManualClock clock;
  EXPECT_THROW(raceWithTimeout(2s, clock, []() -> int { throw std::runtime_error("failed"); }),
               std::runtime_error);

  // This one fails only once the time-out has cancelled it.
  Task<std::optional<int>> late = spawn([&] {
    return raceWithTimeout(2s, clock, [&](std::stop_token stop) -> int {
      clock.sleepFor(1h, stop);
      throw std::runtime_error("too late to matter");
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(2s);
  EXPECT_EQ(late.get(), std::nullopt);
}

TEST(RaceWithTimeoutTest, QuickOperationOnTheSteadyClockDoesNotWaitForTheTimer) {
  const std::optional<std::string> value =
      raceWithTimeout(1h, SteadyClock::shared(), [] { return std::string("ok"); });
  EXPECT_EQ(value, "ok");
}

}  // namespace
}  // namespace brevanto::runtime
