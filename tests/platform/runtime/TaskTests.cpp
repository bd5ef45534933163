/*
 * Checks that a task hands its value or exception to whoever holds it, passes cancellation on to
 * its stop token and is joined when its handle goes away, and then tests the slot that replaces
 * one task by another and the one-shot continuation. Sleeping work runs on a ManualClock, so a
 * sleep ends by advance() or by a stop, not by real time. Most tests first wait for the sleeper to
 * register, so that the cancel or advance meets a task that is really asleep.
 */
#include "platform/runtime/Task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Actor.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Continuation.h"
#include "platform/runtime/TaskSlot.h"
#include "tests/platform/runtime/RuntimeTestSupport.h"

namespace brevanto::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;

TEST(TaskTest, GetGivesTheValueOrRethrows) {
  Task<std::string> value = spawn([](std::stop_token) { return std::string("done"); });
  EXPECT_EQ(value.get(), "done");

  Task<std::unique_ptr<int>> moveOnly = spawn([] { return std::make_unique<int>(3); });
  EXPECT_EQ(*moveOnly.get(), 3);

  Task<void> failing = spawn([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_TRUE(failing.isFinished());
}

TEST(TaskTest, CancelReachesTheTasksToken) {
  ManualClock clock;
  // Nothing advances the clock, so the hour can end only through the stop, which sleepFor()
  // reports as false.
  Task<bool> sleeper = spawn([&](std::stop_token stop) { return clock.sleepFor(1h, stop); });
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_FALSE(sleeper.isCancelled());
  sleeper.cancel();
  EXPECT_TRUE(sleeper.isCancelled());
  EXPECT_FALSE(sleeper.get());
}

TEST(TaskTest, CurrentStopTokenIsTheRunningTasks) {
  // The test thread is not a task, so its token has no stop source behind it.
  EXPECT_FALSE(currentStopToken().stop_possible());
  ManualClock clock;
  Task<bool> task = spawn([&](std::stop_token stop) {
    clock.sleepFor(1h, stop);
    // Reads the token anew instead of using `stop`, to show that cancel() reaches both.
    return currentStopToken().stop_requested();
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  task.cancel();
  EXPECT_TRUE(task.get());
}

TEST(TaskTest, DroppingTheHandleCancelsAndWaits) {
  ManualClock clock;
  std::atomic<bool> ended = false;
  // Empty means that the body never got past its sleep. A plain optional is enough, because it is
  // read only after the handle's destructor has waited for the task.
  std::optional<bool> slept;
  {
    Task<void> task = spawn([&](std::stop_token stop) {
      slept = clock.sleepFor(1h, stop);
      ended = true;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(slept, false);
}

TEST(TaskTest, ATaskMayDropItsOwnHandle) {
  std::optional<Task<void>> holder;
  Continuation<bool> stored;
  // Shared, because the thread lives on after the test has its answer.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  holder.emplace(spawn([&holder, stored, done] {
    // Holds the body back until emplace() has finished; otherwise it could reset `holder` while
    // the test thread is still filling it.
    stored.wait();
    holder.reset();  // its own handle: must neither join itself nor throw
    done->set_value();
  }));
  stored.resume(true);
  finished.get();
  EXPECT_FALSE(holder.has_value());
}

TEST(TaskTest, JoinFromTheTaskItselfIsRefused) {
  std::optional<Task<bool>> holder;
  Continuation<bool> stored;
  holder.emplace(spawn([&] {
    // The handle must be in `holder` before the body uses it, hence the wait for the resume below.
    stored.wait();
    try {
      holder->join();
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  }));
  stored.resume(true);
  EXPECT_TRUE(holder->get());
}

TEST(TaskTest, ChainedTasksRunInTheOrderTheyWereQueued) {
  ManualClock clock;
  Recorder<int> order;
  Task<void> chain;
  for (int i = 0; i < 4; ++i) {
    // Each task owns the handle of the one before, so joining the last joins them all: 3 waits for
    // 2, 2 for 1, 1 for 0. The first round moves in an empty Task, which has nothing to wait for.
    chain = spawn([&, i, previous = std::move(chain)](std::stop_token) mutable {
      previous.join();
      // The first call is slow; the later ones must still wait for it.
      if (i == 0) clock.sleepFor(10ms, {});
      order.push(i);
    });
  }
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(10ms);
  chain.join();
  EXPECT_EQ(order.values(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(TaskSlotTest, StartCancelsTheTaskBefore) {
  ManualClock clock;
  Recorder<std::string> events;
  TaskSlot slot;
  slot.start([&](std::stop_token stop) {
    events.push(clock.sleepFor(1h, stop) ? "first slept" : "first cancelled");
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  slot.start(
      [&](std::stop_token stop) { events.push(stop.stop_requested() ? "?" : "second ran"); });
  slot.join();
  // The cancelled task and its replacement may record in either order, so the events are sorted
  // before they are compared.
  auto seen = events.values();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"first cancelled", "second ran"}));
}

// The real pattern: a coordinator replaces its task inside its own lock while
// the old task is about to take that lock. Waiting for the old task there
// would deadlock.
TEST(TaskSlotTest, StartDoesNotWaitForTheReplacedTask) {
  struct Coordinator {
    TaskSlot inFlight;
    std::vector<std::string> log;
  };
  ManualClock clock;
  Actor<Coordinator> actor;
  auto pass = [&](std::string name) {
    // `name` is copied because the job outlives the call to pass(); the clock and the actor
    // outlive the job and are taken by reference.
    return [&, name](std::stop_token stop) {
      const bool slept = clock.sleepFor(1h, stop);
      actor.withLock(
          [&](Coordinator& c) { c.log.push_back(name + (slept ? " slept" : " cancelled")); });
    };
  };
  actor.withLock([&](Coordinator& c) { c.inFlight.start(pass("one")); });
  ASSERT_TRUE(clock.waitForSleepers(1));
  actor.withLock([&](Coordinator& c) {
    c.inFlight.start(pass("two"));
    // The old task cannot have finished: to log its end it needs the lock that this lambda holds.
    // It therefore still counts as retired.
    EXPECT_EQ(c.inFlight.retiredCount(), 1u);
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(1h);

  // The slot is moved out under the lock but joined outside it, since the task being joined may
  // still need the lock to write its log entry.
  TaskSlot slot = actor.withLock([](Coordinator& c) { return std::move(c.inFlight); });
  slot.join();
  auto log = actor.withLock([](Coordinator& c) { return c.log; });
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"one cancelled", "two slept"}));
  EXPECT_EQ(slot.retiredCount(), 0u);
}

TEST(TaskSlotTest, CancelForgetsAndDestructionJoinsEveryTask) {
  ManualClock clock;
  // Stands outside the block because the tasks count into it until the slot's destructor has
  // joined them.
  std::atomic<int> cancelled = 0;
  {
    TaskSlot slot;
    auto sleeper = [&](std::stop_token stop) {
      if (!clock.sleepFor(1h, stop)) ++cancelled;
    };
    slot.start(sleeper);
    slot.start(sleeper);
    ASSERT_TRUE(clock.waitForSleepers(1));
    slot.cancel();
    EXPECT_FALSE(slot.hasTask());
    EXPECT_FALSE(slot.isRunning());
    slot.start(sleeper);
    EXPECT_TRUE(slot.hasTask());
  }
  // One from the second start(), one from cancel() and one from the destructor. A task stopped
  // before it reached its sleep counts too.
  EXPECT_EQ(cancelled, 3);
}

TEST(TaskSlotTest, ATaskMayReplaceItselfInItsSlot) {
  Actor<TaskSlot> actor;
  std::promise<void> replacementRan;
  actor.withLock([&](TaskSlot& slot) {
    slot.start([&] {
      // Waits for the outer withLock() to end, so the slot already holds this task when it
      // replaces itself. start() must not join here, as the task would wait for itself.
      actor.withLock([&](TaskSlot& own) { own.start([&] { replacementRan.set_value(); }); });
    });
  });
  replacementRan.get_future().get();
  TaskSlot slot = actor.withLock([](TaskSlot& own) { return std::move(own); });
  slot.join();
  // join() waits for the task but leaves it in the slot.
  EXPECT_TRUE(slot.hasTask());
}

TEST(ContinuationTest, HandsOneValueAcrossThreads) {
  Continuation<std::string> continuation;
  // The copy in the lambda shares its state with the test's own, so a resume on one ends the wait
  // on the other.
  Task<void> resumer = spawn([continuation] { continuation.resume("ready"); });
  EXPECT_EQ(continuation.wait(), "ready");
  EXPECT_TRUE(continuation.isResumed());
  EXPECT_THROW(continuation.resume("again"), std::logic_error);
}

TEST(ContinuationTest, AStoppedWaitGivesNothing) {
  Continuation<int> continuation;
  Task<std::optional<int>> waiter = spawn([continuation](std::stop_token stop) {
    return continuation.wait(stop);
  });
  // May come before or after the wait has begun; either way the wait ends without a value.
  waiter.cancel();
  EXPECT_EQ(waiter.get(), std::nullopt);
  // The resuming side may still come late.
  continuation.resume(1);
}

}  // namespace
}  // namespace brevanto::runtime
