#include "app/settings/OnboardingModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

TEST(OnboardingModelTest, FourStepsNumberedFromTheirIdsInOrder) {
  const std::vector<OnboardingModel::Step>& steps = OnboardingModel::steps();
  ASSERT_EQ(steps.size(), 4U);
  const std::vector<std::string> firstLines{"1. 打开输入源设置", "2. 添加简体中文", "3. 勾选 Brevanto", "4. 切过来打字"};
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].firstLine(), firstLines[i]);
}

TEST(OnboardingModelTest, TheSettingsButtonOpensGnomeKeyboardSettingsElseTheIBusPreferences) {
  struct Case {
    std::set<std::string> installed;
    bool starts;
    std::vector<std::vector<std::string>> launched;
    bool opened;
  };
  const std::vector<Case> cases{
      {{"gnome-control-center", "ibus-setup"}, true, {{"gnome-control-center", "keyboard"}}, true},
      {{"ibus-setup"}, true, {{"ibus-setup"}}, true},
      // GNOME's settings that fail to start fall back to the IBus preferences.
      {{"gnome-control-center", "ibus-setup"}, false, {{"gnome-control-center", "keyboard"}, {"ibus-setup"}}, false},
      {{}, true, {}, false},
  };
  for (const Case& c : cases) {
    testing::PageScratch scratch;
    scratch.launcher.installed = c.installed;
    scratch.launcher.starts = c.starts;
    OnboardingModel model(scratch.context);
    EXPECT_EQ(model.openInputSourceSettings(), c.opened);
    EXPECT_EQ(scratch.launcher.launched, c.launched);
  }
}

}  // namespace
}  // namespace brevanto::settings
