#include <gtest/gtest.h>

#include <memory>

#include "app/ibus/EngineMenuRefresh.h"
#include "platform/runtime/Clock.h"

namespace brevanto {
namespace {

TEST(EngineMenuRefresh, RefreshesAtOnceThenEverySecondOnlyWhileActive) {
  runtime::ManualClock clock;
  runtime::MainLoop loop(clock);
  int refreshes = 0;
  auto refresh = std::make_unique<EngineMenuRefresh>(loop, [&refreshes] { ++refreshes; });
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 0) << "not before the engine is active";

  refresh->setActive(true);
  EXPECT_EQ(refreshes, 1) << "at once";
  clock.advance(std::chrono::milliseconds(999));
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 1);
  clock.advance(std::chrono::milliseconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 2);
  for (int second = 0; second < 3; ++second) {
    clock.advance(std::chrono::seconds(1));
    loop.runUntilIdle();
  }
  EXPECT_EQ(refreshes, 5);

  // Inactive: the pending refresh does nothing; active again within the
  // second: one at once and one schedule, not two.
  refresh->setActive(false);
  clock.advance(std::chrono::seconds(3));
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 5);
  refresh->setActive(true);
  refresh->setActive(false);
  refresh->setActive(true);
  EXPECT_EQ(refreshes, 7);
  clock.advance(std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 8);

  // Gone: what it scheduled does nothing.
  refresh.reset();
  clock.advance(std::chrono::seconds(2));
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 8);
}

}  // namespace
}  // namespace brevanto
