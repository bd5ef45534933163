/*
 * Checks which tabs the settings frame offers and when it reports a change in them. Each test
 * builds a DeveloperMode over a defaults store and then a frame over that DeveloperMode. Six tabs
 * are fixed and a seventh follows the switch, both when the frame is built and while it lives.
 */
#include "app/settings/SettingsFrameModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DefaultsStore.h"

namespace brevanto::testing {
namespace {

using settings::SettingsFrameModel;
using settings::SettingsTabItem;

std::vector<std::string> labels(const std::vector<SettingsTabItem>& tabs) {
  std::vector<std::string> out;
  for (const SettingsTabItem& item : tabs) out.emplace_back(item.label);
  return out;
}

TEST(SettingsFrameModelTest, SixTabsInOrderWithoutDeveloperMode) {
  platform::DefaultsStore defaults;
  DeveloperMode developerMode(defaults);
  const SettingsFrameModel frame(developerMode);
  EXPECT_EQ(labels(frame.tabs()), (std::vector<std::string>{"输入", "语音", "模型", "账号", "词典", "权限"}));
  for (const SettingsTabItem& item : frame.tabs()) EXPECT_FALSE(item.iconName.empty()) << item.label;
}

TEST(SettingsFrameModelTest, DeveloperModeAddsAndRemovesTheSeventhTabLive) {
  platform::DefaultsStore defaults;
  DeveloperMode developerMode(defaults);
  SettingsFrameModel frame(developerMode);
  std::vector<std::size_t> told;
  // Registering must not call the observer: told ends as {7, 6}, one entry for each real flip,
  // with no leading 6 for the list as it stood.
  frame.observeTabs([&told](const std::vector<SettingsTabItem>& tabs) { told.push_back(tabs.size()); });

  developerMode.setOn(true);
  ASSERT_EQ(frame.tabs().size(), 7u);
  EXPECT_EQ(frame.tabs().back().label, "开发者");
  EXPECT_EQ(frame.tabs().front().label, "输入");
  developerMode.setOn(true);  // no change, no news
  developerMode.setOn(false);
  EXPECT_EQ(labels(frame.tabs()).back(), "权限");
  EXPECT_EQ(told, (std::vector<std::size_t>{7, 6}));
}

TEST(SettingsFrameModelTest, OpensWithTheDeveloperTabWhenTheStoredSwitchIsOn) {
  platform::DefaultsStore defaults;
  defaults.setBoolean(DeveloperMode::key, true);
  DeveloperMode developerMode(defaults);
  EXPECT_EQ(SettingsFrameModel(developerMode).tabs().size(), 7u);
}

TEST(SettingsFrameModelTest, AClosedFrameIsNotToldOfALaterSwitch) {
  platform::DefaultsStore defaults;
  DeveloperMode developerMode(defaults);
  bool told = false;
  {
    // The inner scope destroys the frame before the switch flips. A subscription that outlived it
    // would still run the callback and set told.
    SettingsFrameModel frame(developerMode);
    frame.observeTabs([&told](const std::vector<SettingsTabItem>&) { told = true; });
  }
  developerMode.setOn(true);
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace brevanto::testing
