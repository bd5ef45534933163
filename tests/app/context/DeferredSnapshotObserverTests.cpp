/*
 * Checks that DeferredSnapshotObserver completes snapshots on another thread and still passes
 * events to its observer in the order they came. HangingRead stands in for the slow field read and
 * blocks until the test opens it, which lets the test look at the state while events are held
 * back. The observer is given a copy of the read, and both copies share one State, so release() on
 * the test's copy frees the reads under way. Events are delivered by turning the main loop, so
 * after a release the loop must run before the recorder sees anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/context/DeferredSnapshotObserver.h"
#include "tests/support/HostFakes.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using Kind = testing::RecordingCommitObserver::Call::Kind;

ContextSnapshot clientSnapshot(const std::string& before) {
  return ContextSnapshot(before, "", std::string("org.example.editor"), std::nullopt, ContextSourceTier::imkTextInput,
                         CaptureSuppressionReason::none);
}

// A field read that hangs until released, as an application whose
// accessibility calls do not answer.
struct HangingRead {
  // The thread is noted before the wait, so reads() counts reads that have begun, finished or not.
  // The "field " prefix marks text that went through this read.
  ContextSnapshot operator()(const ContextSnapshot& clientOnly) {
    std::unique_lock lock(state->mutex);
    state->threads.push_back(std::this_thread::get_id());
    // The wait gives up the mutex while it blocks, which lets release() and reads() take it. Since
    // open is never cleared, a read that starts after the release goes straight through.
    state->released.wait(lock, [this] { return state->open; });
    ContextSnapshot whole = clientOnly;
    whole.before = "field " + clientOnly.before;
    return whole;
  }
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  void release() {
    std::lock_guard lock(state->mutex);
    state->open = true;
    state->released.notify_all();
  }
  std::size_t reads() {
    std::lock_guard lock(state->mutex);
    return state->threads.size();
  }
};

TEST(DeferredSnapshotObserver, HandsEventsOnInOrderOnTheMainLoopWithTheFieldReadOnItsOwnThread) {
  runtime::MainLoop loop;
  auto recorder = std::make_shared<testing::RecordingCommitObserver>();
  HangingRead read;
  DeferredSnapshotObserver observer(recorder, read, loop);
  const LearningSessionID session = LearningSessionID::unique();

  // A commit and its picks in one turn share one read; the next turn reads
  // again. None of these calls waits for the hanging read.
  observer.didCommit("你好", {}, session, clientSnapshot("a"));
  observer.didPick({}, session, clientSnapshot("a"));
  // Running the loop to idle ends the turn, so the commits that follow belong to a new one and
  // need a read of their own.
  loop.runUntilIdle();
  observer.didCommit("我", {}, session, clientSnapshot("b"));
  observer.didAcceptCorrections({AcceptedCorrection{"事实", "试试"}}, session, clientSnapshot("b"));
  observer.sessionDidEnd(session);
  // Another signal of the field (a key) waits for the events before it.
  std::optional<std::size_t> callsBeforeAction;
  observer.afterEventsTaken([&] { callsBeforeAction = recorder->calls().size(); });
  loop.runUntilIdle();
  EXPECT_TRUE(recorder->calls().empty());
  EXPECT_FALSE(callsBeforeAction);
  // Five events and the action passed to afterEventsTaken are held, which makes six.
  EXPECT_EQ(observer.inFlight(), 6U);

  read.release();
  ASSERT_TRUE(loop.runUntil([&] { return callsBeforeAction.has_value(); }, 5s));
  EXPECT_EQ(callsBeforeAction, 5U);
  const auto& calls = recorder->calls();
  EXPECT_EQ(calls[0].kind, Kind::didCommit);
  EXPECT_EQ(calls[0].committed, "你好");
  EXPECT_EQ(calls[1].kind, Kind::didPick);
  EXPECT_EQ(calls[2].committed, "我");
  EXPECT_EQ(calls[3].kind, Kind::didAcceptCorrections);
  EXPECT_EQ(calls[4].kind, Kind::sessionDidEnd);
  // Only the first four calls carry a snapshot; the fifth is the end of the session.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(calls[i].snapshot);
    EXPECT_EQ(calls[i].snapshot->before, i < 2 ? "field a" : "field b") << i;
  }
  EXPECT_EQ(read.reads(), 2U);
  for (const std::thread::id thread : read.state->threads) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(observer.inFlight(), 0U);
}

TEST(DeferredSnapshotObserver, BeyondTheLimitInFlightEventsGoOnWithTheClientsText) {
  runtime::MainLoop loop;
  auto recorder = std::make_shared<testing::RecordingCommitObserver>();
  HangingRead read;
  DeferredSnapshotObserver observer(recorder, read, loop);
  const LearningSessionID session = LearningSessionID::unique();
  // The first read hangs, so nothing is delivered and the events pile up until three of them are
  // over the limit.
  const std::size_t count = DeferredSnapshotObserver::maxInFlight + 3;
  for (std::size_t i = 0; i < count; ++i) {
    observer.didCommit(std::to_string(i), {}, session, clientSnapshot(std::to_string(i)));
    loop.runUntilIdle();
  }
  read.release();
  ASSERT_TRUE(loop.runUntil([&] { return recorder->calls().size() == count; }, 5s));
  EXPECT_EQ(read.reads(), DeferredSnapshotObserver::maxInFlight);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // The last three needed no read, yet they must not overtake the ones still waiting for theirs.
    EXPECT_EQ(recorder->calls()[i].committed, n);
    EXPECT_EQ(recorder->calls()[i].snapshot->before, i < DeferredSnapshotObserver::maxInFlight ? "field " + n : n);
  }
}

}  // namespace
}  // namespace brevanto
