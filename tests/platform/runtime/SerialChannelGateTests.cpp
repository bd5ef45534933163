#include "platform/runtime/SerialChannelGate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <vector>

#include "platform/runtime/Task.h"
#include "tests/platform/runtime/RuntimeTestSupport.h"

namespace brevanto::runtime {
namespace {

using testing::Recorder;
using testing::spinUntil;

TEST(SerialChannelGateTest, FreeGateIsTakenAtOnceAndFreedByRelease) {
  SerialChannelGate gate;
  EXPECT_FALSE(gate.isHeld());
  gate.acquire();
  EXPECT_TRUE(gate.isHeld());
  gate.release();
  EXPECT_FALSE(gate.isHeld());
  gate.acquire();  // does not wait
  gate.release();
  EXPECT_THROW(gate.release(), std::logic_error);
}

// Waiters are queued one by one, so their order is known; each release()
// hands the gate to exactly one of them, the oldest. The waiters never
// release themselves here: the test releases for them, one step at a time.
TEST(SerialChannelGateTest, WaitersGetTheGateInArrivalOrderOnePerRelease) {
  SerialChannelGate gate;
  gate.acquire();
  Recorder<int> owners;
  std::vector<Task<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(spawn([&, i] {
      gate.acquire();
      owners.push(i);
    }));
    ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == static_cast<std::size_t>(i + 1); }));
  }
  for (std::size_t step = 1; step <= 3; ++step) {
    gate.release();
    ASSERT_TRUE(owners.waitForSize(step));
    EXPECT_TRUE(gate.isHeld());
    EXPECT_EQ(gate.waiterCount(), 3 - step);
  }
  EXPECT_EQ(owners.values(), (std::vector<int>{0, 1, 2}));
  gate.release();
  EXPECT_FALSE(gate.isHeld());
}

TEST(SerialChannelGateTest, ACancelledWaiterKeepsItsTurn) {
  SerialChannelGate gate;
  gate.acquire();
  Task<bool> waiter = spawn([&](std::stop_token stop) {
    gate.acquire();
    const bool cancelled = stop.stop_requested();
    gate.release();
    return cancelled;
  });
  ASSERT_TRUE(spinUntil([&] { return gate.waiterCount() == 1; }));
  waiter.cancel();
  EXPECT_EQ(gate.waiterCount(), 1u);
  gate.release();
  EXPECT_TRUE(waiter.get());
  EXPECT_FALSE(gate.isHeld());
}

TEST(SerialChannelGateTest, OneOwnerAtATimeUnderContention) {
  SerialChannelGate gate;
  long unguarded = 0;  // only the gate keeps these updates apart
  {
    std::vector<Task<void>> callers;
    for (int c = 0; c < 8; ++c) {
      callers.push_back(spawn([&] {
        for (int i = 0; i < 500; ++i) {
          SerialChannelGate::Hold hold(gate);
          const long seen = unguarded;
          unguarded = seen + 1;
        }
      }));
    }
  }
  EXPECT_EQ(unguarded, 4000);
  EXPECT_FALSE(gate.isHeld());
  EXPECT_EQ(gate.waiterCount(), 0u);
}

}  // namespace
}  // namespace brevanto::runtime
