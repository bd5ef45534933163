/*
 * Checks the two readings on the permission page: whether the accessibility bus answers, and
 * whether the input method is registered and enabled. FakeDesktop supplies both through callbacks,
 * so a test changes its fields and then has the model read again with appeared(), becameActive(),
 * onboardingClosed() or recheck(). Between those calls the page keeps showing the last
 * registration it read. request() looks at the bus alone and opens the accessibility settings when
 * there is no answer.
 */
#include "app/settings/PermissionPageModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using Status = PermissionPageModel::InstallStatus;

// The desktop as the test sets it, counted at every read.
struct FakeDesktop {
  bool reachable = false;
  IBusRegistrationState registration;
  int reads = 0;

  // Both callbacks hold this, so the desktop must outlive the model; the tests declare it first
  // for that reason.
  PermissionChecks checks() {
    return {[this] { return reachable; },
            [this] {
              // Only registration reads are counted; asking whether the bus is reachable leaves
              // the number alone.
              ++reads;
              return registration;
            }};
  }
};

TEST(PermissionPageModelTest, TheStatusFollowsRegistrationAndBothEnabledFlagsButNeverTheSelection) {
  struct Case {
    IBusRegistrationState state;
    Status status;
    std::string line;
  };
  const std::string none = "Brevanto: registered=NO parent_enabled=false mode_enabled=false selected=false id=brevanto";
  // The flags are registered, parent enabled, mode enabled and selected, in that order. {true,
  // true, false, false} is not enabled because the mode flag is off, and {true, false, true, true}
  // because the parent flag is off, although it is selected.
  const std::vector<Case> cases{
      {{true, true, true, false}, Status::ready,
       "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto"},
      {{true, true, true, true}, Status::ready,
       "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=true id=brevanto"},
      {{true, true, false, false}, Status::notEnabled,
       "Brevanto: registered=YES parent_enabled=true mode_enabled=false selected=false id=brevanto"},
      {{true, false, true, true}, Status::notEnabled,
       "Brevanto: registered=YES parent_enabled=false mode_enabled=true selected=true id=brevanto"},
      // Not registered: every flag reads false whatever else was seen.
      {{false, true, true, true}, Status::notRegistered, none},
      {{false, false, false, false}, Status::notRegistered, none},
  };
  for (const Case& c : cases) {
    const PermissionPageModel::InstallSnapshot snapshot = PermissionPageModel::snapshot(c.state);
    EXPECT_EQ(snapshot.status, c.status) << c.line;
    EXPECT_EQ(snapshot.verifyLine, c.line);
  }
}

TEST(PermissionPageModelTest, UntilTheFirstCheckItSaysCheckingAndShowsNoVerifyLineEvenForDevelopers) {
  testing::PageScratch scratch;
  scratch.developerMode.setOn(true);
  FakeDesktop desktop;
  desktop.registration = {true, true, false, false};
  PermissionPageModel model(scratch.context, desktop.checks());
  EXPECT_FALSE(model.install().has_value());
  EXPECT_FALSE(model.installState().has_value());
  EXPECT_FALSE(model.verifyLine().has_value());
  // Constructing the model and asking for its state must not touch the desktop; the first read
  // comes with appeared().
  EXPECT_EQ(desktop.reads, 0);

  model.appeared();
  ASSERT_TRUE(model.installState().has_value());
  EXPECT_EQ(model.installState()->label, "输入法装好了，但系统还没启用它");
  EXPECT_EQ(model.verifyLine(), desktop.registration.line());
  // Developer mode off hides the line; on again shows the last check's.
  scratch.developerMode.setOn(false);
  EXPECT_FALSE(model.verifyLine().has_value());
  // Changed without a new check. If switching developer mode read the desktop again, the line
  // below would say mode_enabled=true.
  desktop.registration = {true, true, true, true};
  scratch.developerMode.setOn(true);
  EXPECT_EQ(model.verifyLine(),
            "Brevanto: registered=YES parent_enabled=true mode_enabled=false selected=false id=brevanto");
}

TEST(PermissionPageModelTest, EveryRecheckReadsBothStatesAgain) {
  testing::PageScratch scratch;
  FakeDesktop desktop;
  PermissionPageModel model(scratch.context, desktop.checks());
  // Unlike the install state, the bus state has a value before any check is asked for.
  EXPECT_EQ(model.accessibilityState().label, "辅助功能总线（AT-SPI）没有应答");
  EXPECT_TRUE(model.showsRequestButton());

  desktop.reachable = true;
  desktop.registration = {true, true, true, false};
  model.becameActive();
  EXPECT_EQ(model.accessibilityState().label, "辅助功能总线（AT-SPI）有应答");
  EXPECT_EQ(model.accessibilityState().tone, SetupState::Tone::done);
  EXPECT_FALSE(model.showsRequestButton());
  EXPECT_EQ(model.installState()->label, "输入法已安装并启用");

  // The input method vanishes before the onboarding opens, and the page learns of it when the
  // onboarding closes.
  desktop.registration = {};
  model.showOnboarding();
  EXPECT_TRUE(model.isShowingOnboarding());
  model.onboardingClosed();
  EXPECT_FALSE(model.isShowingOnboarding());
  EXPECT_EQ(model.installState()->label, "系统里还找不到这个输入法");
  model.recheck();
  // One read each for becameActive(), onboardingClosed() and recheck(). Constructing the model and
  // opening the onboarding add none.
  EXPECT_EQ(desktop.reads, 3);
}

TEST(PermissionPageModelTest, RequestOpensTheAccessibilitySettingsOnlyWhileTheBusStillDoesNotAnswer) {
  testing::PageScratch scratch;
  scratch.launcher.installed = {"gnome-control-center"};
  FakeDesktop desktop;
  PermissionPageModel model(scratch.context, desktop.checks());
  model.request();
  ASSERT_EQ(scratch.launcher.launched.size(), 1U);
  EXPECT_EQ(scratch.launcher.launched[0], (std::vector<std::string>{"gnome-control-center", "universal-access"}));
  // Not a re-check: the input method's state is left alone.
  EXPECT_FALSE(model.install().has_value());

  desktop.reachable = true;
  // The bus is asked again before anything is opened. It answers now, so no second launch happens,
  // and the label follows that fresh answer.
  model.request();
  EXPECT_EQ(scratch.launcher.launched.size(), 1U);
  EXPECT_EQ(model.accessibilityState().label, "辅助功能总线（AT-SPI）有应答");

  // Without GNOME's settings there is nothing to open.
  scratch.launcher.installed.clear();
  // The bus is silent again, so the missing program is the only thing left that can prevent a
  // launch.
  desktop.reachable = false;
  model.request();
  EXPECT_EQ(scratch.launcher.launched.size(), 1U);
}

}  // namespace
}  // namespace brevanto::settings
