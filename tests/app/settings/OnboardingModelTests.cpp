/*
 * Checks the setup steps and the button that opens the input source settings on three kinds of
 * desktop: with GNOME's settings, with ibus-setup alone, and with neither. The launcher in the
 * scratch plays the desktop: its installed set decides what the model finds, and launched records
 * the commands it tried, in order. The tests fill the launcher before they construct the model.
 */
#include "app/settings/OnboardingModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

TEST(OnboardingModelTest, FourStepsNumberedFromTheirIdsInOrderOnEveryDesktop) {
  // The number is part of the expected line because firstLine() joins it to the title. Titles are
  // the same on each desktop; only the details differ.
  const std::vector<std::string> firstLines{"1. 打开输入源设置", "2. 添加简体中文", "3. 勾选 Brevanto", "4. 切过来打字"};
  for (InputSourceSettings settings :
       {InputSourceSettings::gnome, InputSourceSettings::ibusSetup, InputSourceSettings::none}) {
    const std::vector<OnboardingModel::Step>& steps = OnboardingModel::steps(settings);
    ASSERT_EQ(steps.size(), 4U);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].firstLine(), firstLines[i]);
  }
}

TEST(OnboardingModelTest, TheTextsSayWhatThisDesktopHas) {
  struct Case {
    std::set<std::string> installed;
    InputSourceSettings settings;
    // Empty where there is nothing to open, and then there is no button.
    std::optional<std::string> button;
    std::string firstDetail;
    std::string lastDetail;
  };
  // With both programs installed GNOME's settings win; ibus-setup is chosen only when they are
  // absent.
  const std::vector<Case> cases{
      {{"gnome-control-center", "ibus-setup"}, InputSourceSettings::gnome, "打开系统设置 ▸ 输入源",
       "点下面的「打开系统设置 ▸ 输入源」，GNOME 设置会打开键盘页，输入源列表就在最上面。",
       "从顶栏的输入法菜单选 Brevanto，或按 Super+Space 切换，就能在任意应用里打字了。"},
      // ibus-setup opens on its General tab and there is no top bar.
      {{"ibus-setup"}, InputSourceSettings::ibusSetup, "打开 IBus 首选项",
       "点下面的「打开 IBus 首选项」，它打开在「常规」页，切到「输入法」页。",
       "用 IBus 的切换键（默认 Super+Space）或 IBus 面板的输入法菜单切到 Brevanto，就能在任意应用里打字了。"},
      {{}, InputSourceSettings::none, std::nullopt,
       "这台电脑上没有 GNOME 设置，也没有 IBus 首选项（ibus-setup），不用打开什么。",
       "在终端里运行 ibus engine brevanto 切到 Brevanto，就能在任意应用里打字了；ibus engine xkb:us::eng 切回键盘。"},
  };
  for (const Case& c : cases) {
    testing::PageScratch scratch;
    scratch.launcher.installed = c.installed;
    OnboardingModel model(scratch.context);
    // The texts below are looked up by the expected kind, so this check is what ties them to the
    // installed programs.
    ASSERT_EQ(model.settings(), c.settings);
    EXPECT_EQ(OnboardingModel::settingsButton(c.settings), c.button);
    EXPECT_EQ(OnboardingModel::steps(c.settings).front().detail, c.firstDetail);
    EXPECT_EQ(OnboardingModel::steps(c.settings).back().detail, c.lastDetail);
  }
}

TEST(OnboardingModelTest, TheSettingsButtonOpensGnomeKeyboardSettingsElseTheIBusPreferences) {
  struct Case {
    std::set<std::string> installed;
    // One answer for every launch in the case, so false makes the fallback fail as well.
    bool starts;
    std::vector<std::vector<std::string>> launched;
    bool opened;
  };
  // The result is false in two ways: in the third case both programs are tried and neither starts,
  // in the fourth there is none to try and the list of launches stays empty.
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
