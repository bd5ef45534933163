/*
 * Exercises a job queue that accepts work from other threads and runs it on the thread driving the
 * loop. Immediate jobs keep their posting order, while delayed ones wait for a deadline on the
 * clock given to the loop, a manual one where the test needs to control time. The tests drive it
 * in three ways: runUntilIdle() for what is ready now, runUntil() for a condition, and run() until
 * stop(). Another covers the wake-up hook and the queries an outer event loop needs.
 */
#include "platform/runtime/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/Task.h"

namespace brevanto::runtime {
namespace {

using namespace std::chrono_literals;

TEST(MainLoopTest, KeepsEachPostersOrderAndRunsOnTheLoopThread) {
  MainLoop loop;
  constexpr int kPosters = 4;
  constexpr int kJobs = 200;
  // Sized before the posters start and written only by jobs on the loop's thread, so it needs no
  // lock.
  std::vector<std::vector<int>> seen(kPosters);
  bool allOnLoop = true;
  {
    std::vector<Task<void>> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.push_back(spawn([&, p] {
        EXPECT_FALSE(loop.isOnLoopThread());
        for (int i = 0; i < kJobs; ++i) {
          loop.post([&, p, i] {
            allOnLoop = allOnLoop && loop.isOnLoopThread();
            seen[static_cast<std::size_t>(p)].push_back(i);
          });
        }
      }));
    }
    // Joining first puts all 4 * 200 = 800 jobs in the queue, so one runUntilIdle() must account
    // for them all.
    for (Task<void>& poster : posters) poster.join();
  }
  EXPECT_EQ(loop.runUntilIdle(), static_cast<std::size_t>(kPosters * kJobs));
  EXPECT_TRUE(allOnLoop);
  for (const std::vector<int>& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
}

TEST(MainLoopTest, RunUntilIdleAlsoRunsWhatJobsPost) {
  MainLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("a");
    // "c" is posted while "b" is already waiting, so it runs last, yet within the same call, which
    // counts 3.
    loop.post([&] { order.push_back("c"); });
  });
  loop.post([&] { order.push_back("b"); });
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(loop.runUntilIdle(), 0u);
}

TEST(MainLoopTest, DelayedWorkRunsWhenDueOnTheClockInDeadlineOrder) {
  ManualClock clock;
  MainLoop loop(clock);
  std::vector<std::string> order;
  loop.postAfter(20ms, [&] { order.push_back("20"); });
  loop.postAfter(10ms, [&] { order.push_back("10 first"); });
  loop.postAfter(10ms, [&] { order.push_back("10 second"); });
  loop.postAfter(0ms, [&] { order.push_back("0"); });
  loop.post([&] { order.push_back("now"); });

  // A delay of zero is due at once but still comes after the plain post, though it was posted
  // earlier.
  EXPECT_EQ(loop.runUntilIdle(), 2u);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "0"}));

  clock.advance(9ms);
  EXPECT_EQ(loop.runUntilIdle(), 0u);
  // The time is now 10 ms, where two jobs share a deadline; they keep the order they were posted
  // in.
  clock.advance(1ms);
  EXPECT_EQ(loop.runUntilIdle(), 2u);
  clock.advance(10ms);
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "0", "10 first", "10 second", "20"}));
}

// What an outer event loop reads to sleep exactly as long as the loop may.
TEST(MainLoopTest, TellsAnOuterLoopOfEachArrivalAndOfItsNextDeadline) {
  ManualClock clock;
  MainLoop loop(clock);
  int wakes = 0;
  loop.setWakeUp([&wakes] { ++wakes; });
  EXPECT_FALSE(loop.hasReadyWork());
  EXPECT_EQ(loop.nextDeadline(), std::nullopt);

  loop.postAfter(30ms, [] {});
  // Delayed work wakes the outer loop too, as its deadline may be earlier than the one that loop
  // is sleeping towards.
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(loop.hasReadyWork());
  EXPECT_EQ(loop.nextDeadline(), clock.now() + 30ms);
  clock.advance(30ms);
  EXPECT_TRUE(loop.hasReadyWork());
  loop.runUntilIdle();
  EXPECT_EQ(loop.nextDeadline(), std::nullopt);

  // The hook is called within post(), on the posting thread. Joining before the check lets the
  // test read a plain int.
  std::thread([&loop] { loop.post([] {}); }).join();
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(loop.hasReadyWork());
  loop.stop();
  // stop() calls the hook as well, so an outer loop that is asleep gets to notice it.
  EXPECT_EQ(wakes, 3);
  loop.setWakeUp(nullptr);
  loop.post([] {});
  EXPECT_EQ(wakes, 3);
}

TEST(MainLoopTest, DelayIsCountedFromThePost) {
  ManualClock clock;
  MainLoop loop(clock);
  bool ran = false;
  // Moves time before the post: the job is due at 1005 ms, and a delay counted from the loop's
  // creation would run it too early.
  clock.advance(1s);
  loop.postAfter(5ms, [&] { ran = true; });
  clock.advance(4ms);
  loop.runUntilIdle();
  EXPECT_FALSE(ran);
  clock.advance(1ms);
  loop.runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST(MainLoopTest, RunningLoopSleepsOnItsClockAndWakesForPostsAndTime) {
  ManualClock clock;
  MainLoop loop(clock);
  std::promise<bool> delayedRan;
  std::promise<bool> postedRan;
  loop.postAfter(50ms, [&] { delayedRan.set_value(loop.isOnLoopThread()); });

  Task<void> host = spawn([&] { loop.run(); });
  // With delayed work pending, the loop sleeps on the clock.
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_FALSE(loop.isOnLoopThread());

  // A post wakes it before the deadline...
  loop.post([&] { postedRan.set_value(loop.isOnLoopThread()); });
  // The clock has not moved, so only the post can have woken the loop. Blocking here also makes
  // sure the job has run.
  EXPECT_TRUE(postedRan.get_future().get());
  // ...and it goes back to sleep until the time comes.
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(50ms);
  EXPECT_TRUE(delayedRan.get_future().get());

  // run() does not return when the queue empties, so without stop() the join would hang.
  loop.stop();
  host.join();
}

TEST(MainLoopTest, StopEndsRunAfterTheJobInHandAndKeepsTheRest) {
  MainLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.stop();
  });
  loop.post([&] { order.push_back(2); });
  loop.run();
  EXPECT_EQ(order, std::vector<int>{1});
  // A stopped loop can still be drained: job 2 stayed queued and runs now.
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoopTest, RunUntilWaitsForWorkPostedByTasks) {
  MainLoop loop;
  int received = 0;
  Task<void> producer = spawn([&] {
    // The jobs run inside runUntil() on the test's own thread, so received can be a plain int
    // although the posts come from another.
    for (int i = 0; i < 3; ++i) loop.post([&] { ++received; });
  });
  EXPECT_TRUE(loop.runUntil([&] { return received == 3; }));
  producer.join();

  // Nothing queued and nothing coming: gives up instead of hanging.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 0ms));
}

TEST(MainLoopTest, JobsMayOwnMoveOnlyState) {
  MainLoop loop;
  auto value = std::make_unique<int>(7);
  int seen = 0;
  // Owning a unique_ptr makes this lambda move-only; a queue of std::function, which needs
  // copyable callables, would not compile.
  loop.post([&seen, value = std::move(value)] { seen = *value; });
  loop.runUntilIdle();
  EXPECT_EQ(seen, 7);
}

}  // namespace
}  // namespace brevanto::runtime
