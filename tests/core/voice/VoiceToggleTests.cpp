/*
 * Pins the decision VoiceToggle::decide makes for a button press, which depends on five state
 * flags and the elapsed time handed in beside them. A table drives it through single flags,
 * combined flags and times on both sides of the guard, and a second test fixes the names that
 * caseName gives.
 */
#include <gtest/gtest.h>

#include "core/voice/VoiceToggle.h"

namespace brevanto {
namespace {

using VoiceToggle::PressAction;
using namespace std::chrono_literals;

struct PressCase {
  const char* name;
  VoiceToggle::PressState state;
  std::chrono::milliseconds since;
  PressAction expected;
};

// Rows with several flags set fix the precedence: recording gives stop although isStarting,
// sessionTurnLive and retryPending are also true, and sessionTurnLive gives busy ahead of retry.
// Reordering the rules in decide breaks these rows first.
TEST(VoiceToggle, PressRuleTakesTheFirstRuleThatApplies) {
  // canStopOnNextPress, recording, isStarting, sessionTurnLive, retryPending
  const PressCase cases[] = {
      {"first press after launch", {false, false, false, false, false}, 3600s, PressAction::start},
      {"repeat within the guard, no release", {false, true, false, false, false}, 500ms, PressAction::ignore},
      {"guard is under 1.2 s, not at it", {false, true, false, false, false}, 1200ms, PressAction::stop},
      {"a delivered release lifts the guard", {true, true, false, false, false}, 500ms, PressAction::stop},
      {"press while the start is under way", {true, false, true, false, false}, 500ms, PressAction::rememberStop},
      {"recording wins over starting", {true, true, true, true, true}, 500ms, PressAction::stop},
      {"turn still being tidied", {true, false, false, true, true}, 5000ms, PressAction::busy},
      {"kept clip", {false, false, false, false, true}, 5000ms, PressAction::retry},
      {"guard beats everything", {false, false, false, true, true}, 100ms, PressAction::ignore},
  };
  for (const PressCase& c : cases) {
    // The row's name is streamed so a failure says which row broke.
    EXPECT_EQ(VoiceToggle::decide(c.state, c.since), c.expected) << c.name;
  }
}

TEST(VoiceToggle, CaseNamesAreWhatThePressLogPrints) {
  EXPECT_EQ(VoiceToggle::caseName(PressAction::rememberStop), "rememberStop");
  EXPECT_EQ(VoiceToggle::caseName(PressAction::busy), "busy");
}

}  // namespace
}  // namespace brevanto
