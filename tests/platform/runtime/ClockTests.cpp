/*
 * Pins down the sleeping rules shared by a hand-driven clock and the real one: a sleep returns
 * true once its deadline has come and false when stopped. The manual clock's tests put sleepers on
 * other threads, wait until they are counted, then move time or cancel, which makes the results
 * independent of scheduling. The steady clock cannot be moved, so its tests use a long sleep that
 * is cancelled, a short real one and a comparison with the system's boot-time clock.
 */
#include "platform/runtime/Clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>

#include "platform/runtime/Task.h"

namespace brevanto::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, SleeperWakesExactlyWhenItsDeadlineComes) {
  ManualClock clock;
  const Clock::Instant start = clock.now();
  Task<bool> sleeper = spawn([&](std::stop_token stop) { return clock.sleepFor(100ms, stop); });
  // Without this wait, time could move before the thread enters sleepFor(), and its 100 ms would
  // count from a later start.
  ASSERT_TRUE(clock.waitForSleepers(1));

  clock.advance(99ms);
  EXPECT_EQ(clock.sleeperCount(), 1u);
  EXPECT_FALSE(sleeper.isFinished());

  clock.advance(1ms);
  // Counted out by advance() itself, not whenever the thread gets to run.
  EXPECT_EQ(clock.sleeperCount(), 0u);
  EXPECT_TRUE(sleeper.get());
  EXPECT_EQ(clock.now() - start, 100ms);
}

TEST(ManualClockTest, AdvanceWakesEveryDueSleeperAndNoOther) {
  ManualClock clock;
  Task<bool> first = spawn([&](std::stop_token stop) { return clock.sleepFor(10ms, stop); });
  Task<bool> second = spawn([&](std::stop_token stop) { return clock.sleepFor(20ms, stop); });
  Task<bool> third = spawn([&](std::stop_token stop) { return clock.sleepFor(30ms, stop); });
  ASSERT_TRUE(clock.waitForSleepers(3));

  // 25 ms passes the deadlines at 10 and 20 and leaves the one at 30 asleep.
  clock.advance(25ms);
  EXPECT_EQ(clock.sleeperCount(), 1u);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());

  // Time never reaches 30 ms here, so third can end only by the stop, hence the false.
  third.cancel();
  EXPECT_FALSE(third.get());
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualClockTest, StopEndsASleepWithFalse) {
  ManualClock clock;
  Task<bool> sleeper = spawn([&](std::stop_token stop) { return clock.sleepFor(1h, stop); });
  ASSERT_TRUE(clock.waitForSleepers(1));
  sleeper.cancel();
  // Counted out within cancel() itself, so a test that goes on to wait for
  // the next sleeper cannot mistake this one for it.
  EXPECT_EQ(clock.sleeperCount(), 0u);
  EXPECT_FALSE(sleeper.get());
}

TEST(ManualClockTest, EntryChecksComeBeforeAnySleep) {
  ManualClock clock;
  std::stop_source stopped;
  stopped.request_stop();
  // A stop already requested wins even over a sleep of no length, which would otherwise return
  // true.
  EXPECT_FALSE(clock.sleepFor(0ms, stopped.get_token()));
  EXPECT_FALSE(clock.sleepFor(1h, stopped.get_token()));
  // A deadline that has passed needs no sleeper.
  EXPECT_TRUE(clock.sleepUntil(clock.now(), {}));
  EXPECT_TRUE(clock.sleepFor(-5ms, {}));
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualClockTest, TimeNeverGoesBack) {
  ManualClock clock;
  EXPECT_THROW(clock.advance(-1ns), std::invalid_argument);
  // The refused step must leave the time untouched, still at the epoch where a new clock starts.
  EXPECT_EQ(clock.now(), Clock::Instant{});
}

TEST(ManualClockTest, WaitForSleepersGivesUpWhenNobodySleeps) {
  ManualClock clock;
  EXPECT_TRUE(clock.waitForSleepers(0, 0ms));
  EXPECT_FALSE(clock.waitForSleepers(1, 0ms));
}

TEST(SteadyClockTest, StopWakesALongSleep) {
  const Clock& clock = SteadyClock::shared();
  Task<bool> sleeper = spawn([&](std::stop_token stop) { return clock.sleepFor(1h, stop); });
  // The cancel may land before the sleep begins or during it; both must give false.
  sleeper.cancel();
  EXPECT_FALSE(sleeper.get());
  EXPECT_TRUE(clock.sleepUntil(clock.now() - 1s, {}));
}

// Time-outs must count a suspend: the clock is the boot-time clock, not
// the monotonic one that stops while the machine sleeps.
TEST(SteadyClockTest, ReadsTheClockThatCountsSuspend) {
  static_assert(std::is_same_v<Clock::Instant::clock, ContinuousClock>);
  timespec before{};
  timespec after{};
  ::clock_gettime(CLOCK_BOOTTIME, &before);
  // Read between two direct readings, so the bounds hold however long the thread is held up. On a
  // machine not suspended since boot, the monotonic clock would pass them too.
  const Clock::Duration read = SteadyClock::shared().now().time_since_epoch();
  ::clock_gettime(CLOCK_BOOTTIME, &after);
  EXPECT_GE(read, 1s * before.tv_sec + 1ns * before.tv_nsec);
  EXPECT_LE(read, 1s * after.tv_sec + 1ns * after.tv_nsec);
}

TEST(SteadyClockTest, ASleepEndsAtItsDeadline) {
  const Clock& clock = SteadyClock::shared();
  const Clock::Instant deadline = clock.now() + 30ms;
  EXPECT_TRUE(clock.sleepUntil(deadline, {}));
  // No upper bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(clock.now(), deadline);
}

}  // namespace
}  // namespace brevanto::runtime
