#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/environment/Observable.h"
#include "app/ibus/EngineMenuRefresh.h"
#include "platform/runtime/Clock.h"

namespace brevanto {
namespace {

// The menu follows changes of what it shows while the engine is active, a
// burst of changes makes one refresh, and nothing wakes the loop while
// nothing changes: no timer is left behind at any step.
TEST(EngineMenuRefresh, RefreshesOnActivationAndOnChangesOnlyNeverOnATimer) {
  runtime::ManualClock clock;
  runtime::MainLoop loop(clock);
  int refreshes = 0;
  auto refresh = std::make_unique<EngineMenuRefresh>(loop, [&refreshes] { ++refreshes; });
  Observable<int> lifecycle;
  Observable<bool> developerMode;
  const std::function<void()> changed = refresh->listener();
  lifecycle.observe([changed](int) { changed(); });
  developerMode.observe([changed](bool) { changed(); });
  const auto idleFor = [&](std::chrono::seconds span) {
    clock.advance(span);
    loop.runUntilIdle();
    EXPECT_FALSE(loop.nextDeadline().has_value()) << "a timer is pending";
  };

  lifecycle.set(1);
  idleFor(std::chrono::seconds(1));
  EXPECT_EQ(refreshes, 0) << "not before the engine is active";

  refresh->setActive(true);
  EXPECT_EQ(refreshes, 1) << "at once";
  idleFor(std::chrono::seconds(60));
  EXPECT_EQ(refreshes, 1) << "idle: no refresh";

  lifecycle.set(2);
  developerMode.set(true);
  lifecycle.set(3);
  EXPECT_EQ(refreshes, 1) << "on a later turn";
  loop.runUntilIdle();
  EXPECT_EQ(refreshes, 2) << "one for the burst";
  lifecycle.set(3);
  idleFor(std::chrono::seconds(5));
  EXPECT_EQ(refreshes, 2) << "an equal value is no change";

  // Inactive: a change, and one pending from before, do nothing.
  developerMode.set(false);
  refresh->setActive(false);
  lifecycle.set(4);
  idleFor(std::chrono::seconds(1));
  EXPECT_EQ(refreshes, 2);
  refresh->setActive(true);
  EXPECT_EQ(refreshes, 3);

  // Gone: what it posted and later changes do nothing.
  lifecycle.set(5);
  refresh.reset();
  lifecycle.set(6);
  idleFor(std::chrono::seconds(1));
  EXPECT_EQ(refreshes, 3);
}

}  // namespace
}  // namespace brevanto
