#include "platform/runtime/Actor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"

namespace brevanto::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ActorTest, BodiesRunOneAtATime) {
  Actor<long> counter(0L);
  {
    std::vector<Task<void>> workers;
    for (int w = 0; w < 8; ++w) {
      workers.push_back(spawn([&] {
        for (int i = 0; i < 1000; ++i) {
          counter.withLock([](long& value) {
            const long seen = value;  // a torn read-modify-write would lose counts
            value = seen + 1;
          });
        }
      }));
    }
  }
  EXPECT_EQ(counter.withLock([](long& value) { return value; }), 8000);
}

// Across a suspension point other callers get in, and what the body read
// before it may be out of date after it.
TEST(ActorTest, AwaitUnlockedLetsOthersInAndStateMayChangeAcrossIt) {
  struct State {
    int requestID = 1;
  };
  ManualClock clock;
  Actor<State> actor;
  Task<bool> pass = spawn([&](std::stop_token stop) {
    return actor.withLock([&](State& state) {
      const int mine = state.requestID;
      actor.awaitUnlocked([&] { return clock.sleepFor(180ms, stop); });
      return state.requestID == mine;
    });
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  // Would deadlock if the sleeping pass still held the lock.
  actor.withLock([](State& state) { state.requestID = 2; });
  clock.advance(180ms);
  EXPECT_FALSE(pass.get());
}

TEST(ActorTest, UnlockedGuardTakesTheLockBackWhenItGoes) {
  Actor<int> actor(0);
  const int seen = actor.withLock([&](int& value) {
    {
      Actor<int>::Unlocked unlocked(actor);
      Task<void> other = spawn([&] { actor.withLock([](int& v) { v = 5; }); });
      other.join();
    }
    return value;
  });
  EXPECT_EQ(seen, 5);
}

TEST(ActorTest, MisuseThrowsInsteadOfDeadlocking) {
  Actor<int> actor(0);
  EXPECT_THROW(actor.withLock([&](int&) { actor.withLock([](int&) {}); }), std::logic_error);
  EXPECT_THROW(actor.awaitUnlocked([] {}), std::logic_error);
  // The failed bodies left the actor free.
  EXPECT_EQ(actor.withLock([](int& value) { return ++value; }), 1);
}

TEST(ActorTest, ExceptionsFromABodyReachTheCaller) {
  Actor<int> actor(0);
  EXPECT_THROW(actor.withLock([](int& value) -> int {
    value = 3;
    throw std::runtime_error("failed");
  }),
               std::runtime_error);
  Task<int> other = spawn([&] { return actor.withLock([](int& value) { return value; }); });
  EXPECT_EQ(other.get(), 3);
}

}  // namespace
}  // namespace brevanto::runtime
