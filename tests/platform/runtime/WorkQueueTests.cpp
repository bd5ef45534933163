/*
 * Tests a bounded job queue at its two edges: what it refuses when full, and what happens to its
 * jobs when it is destroyed. Jobs are held on a latch or in a polling loop, so the test knows
 * which are running and which still wait before it checks the counts. What the jobs touch is
 * declared outside the queue's block and outlives the workers.
 */
#include "platform/runtime/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brevanto::runtime {
namespace {

// A latch the jobs wait on, so the test decides when they finish.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // Counts arrivals and is not lowered again when a job passes.
  std::atomic<int> waiting{0};

  void pass() {
    ++waiting;
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    {
      // Set under the mutex, so a job between its check of `open` and its sleep cannot miss the
      // notification.
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// Polls a condition that has no notification, and gives false after five seconds so that a failing
// test ends.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WorkQueueTest, AFullQueueRefusesAtOnceAndAThrowingJobCostsNoWorker) {
  Gate gate;
  std::atomic<int> ran{0};
  {
    // Two workers and room for three waiting jobs.
    WorkQueue queue("test", 2, 3);
    EXPECT_EQ(queue.workers(), 2U);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.tryPost([&] { gate.pass(); ++ran; }));
    // Once both workers are held, nothing leaves the queue, so exactly three more jobs fit.
    ASSERT_TRUE(eventually([&] { return gate.waiting == 2; })) << "both workers should be busy";
    // Three wait; the fourth finds the queue full.
    ASSERT_TRUE(queue.tryPost([] { throw std::runtime_error("a failing job"); }));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.tryPost([&] { ++ran; }));
    EXPECT_FALSE(queue.tryPost([&] { ++ran; }));
    EXPECT_EQ(queue.waiting(), 3U);
    gate.release();
    // Two held jobs and two counting ones make 4; the throwing and the refused job add nothing.
    // The wait comes before the queue's end, which would drop jobs not yet begun.
    ASSERT_TRUE(eventually([&] { return ran == 4; })) << ran;
  }
  EXPECT_EQ(ran, 4);
}

TEST(WorkQueueTest, GoingAwayDropsWaitingJobsAndWaitsForRunningOnes) {
  std::atomic<bool> started{false}, stopped{false};
  std::atomic<int> destroyed{0};
  struct Counted {
    std::atomic<int>* destroyed;
    ~Counted() { ++*destroyed; }
  };
  {
    // The single worker is kept busy by the first job, so the second stays in the queue.
    WorkQueue queue("test", 1, 4);
    ASSERT_TRUE(queue.tryPost([&] {
      started = true;
      // The queue's stop token ends the job's wait.
      while (!currentStopToken().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stopped = true;
    }));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::shared_ptr<Counted> counted(new Counted{&destroyed});
    ASSERT_TRUE(queue.tryPost([counted] { FAIL() << "a waiting job must not run once the queue goes"; }));
    // Leaves the waiting job's copy as the only owner, so the count rises exactly when the queue
    // drops that job.
    counted.reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace brevanto::runtime
