/*
 * Drives the developer switch with tap times made up by the test, so runs and pauses are checked
 * without waiting. Taps go in through registerTap, whose result says whether to stay quiet, count
 * down or report a toggle, and the stored default is read back to see what was kept. Each case has
 * a fresh defaults file, since the switch reads its starting value from there.
 */
#include "app/environment/DeveloperMode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/TempDir.h"

namespace brevanto::testing {
namespace {

using namespace std::chrono_literals;
using Tap = DeveloperMode::Tap;
using Kind = DeveloperMode::Tap::Kind;

TEST(DeveloperModeTest, SevenTapsInOneRunToggleTheSwitch) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> gaps;  // before each tap after the first
    std::vector<Tap> outcomes;
    bool endsOn;
  };
  const Tap quiet{};
  const auto countdown = [](std::int64_t n) { return Tap{Kind::countdown, n}; };
  // Taps one to three are quiet, four to six announce 3, 2 and 1 remaining, and the seventh
  // toggles.
  const std::vector<Tap> run = {quiet, quiet, quiet, countdown(3), countdown(2), countdown(1), {Kind::turnedOn, 0}};
  // In the second case the third gap is too long, so tap four counts as one again; tap seven is
  // then the fourth of its run and answers 3.
  const std::vector<Case> cases = {
      {"gaps of exactly 2 s keep the run", std::vector<std::chrono::milliseconds>(6, 2000ms), run, true},
      {"a gap of 2.01 s starts again at 1",
       {100ms, 100ms, 2010ms, 100ms, 100ms, 100ms},
       {quiet, quiet, quiet, quiet, quiet, quiet, countdown(3)},
       false},
      {"the eighth tap starts a new run, however soon",
       std::vector<std::chrono::milliseconds>(7, 10ms),
       {quiet, quiet, quiet, countdown(3), countdown(2), countdown(1), {Kind::turnedOn, 0}, quiet},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    platform::DefaultsStore defaults(dir.path() / "defaults.json");
    DeveloperMode mode(defaults);
    runtime::Clock::Instant at{};
    std::vector<Tap> outcomes{mode.registerTap(at)};
    for (const auto gap : c.gaps) {
      at += gap;
      outcomes.push_back(mode.registerTap(at));
    }
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(mode.isOn(), c.endsOn);
    // An unfinished run must leave the key unset rather than store false.
    EXPECT_EQ(defaults.boolean(DeveloperMode::key), c.endsOn ? std::optional<bool>(true) : std::nullopt);
  }
}

TEST(DeveloperModeTest, FourteenQuickTapsLeaveItAsItWasAndOnlyChangesAreObserved) {
  const TempDir dir;
  platform::DefaultsStore defaults(dir.path() / "defaults.json");
  defaults.setString(DeveloperMode::key, "yes");  // not a Boolean: off
  DeveloperMode mode(defaults);
  EXPECT_FALSE(mode.isOn());
  std::vector<bool> told;
  mode.observe([&](bool on) { told.push_back(on); });
  runtime::Clock::Instant at{};
  Tap last;
  // Fourteen taps are two full runs with no pause between them: the seventh turns the mode on and
  // the fourteenth off.
  for (int i = 0; i < 14; ++i) last = mode.registerTap(at += 100ms);
  EXPECT_EQ(last.kind, Kind::turnedOff);
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  // An equal value is stored again but tells no one.
  mode.setOn(false);
  EXPECT_EQ(told.size(), 2U);
  EXPECT_EQ(defaults.boolean(DeveloperMode::key), std::optional<bool>(false));
}

}  // namespace
}  // namespace brevanto::testing
