/*
 * Exercises the page where the back end is chosen: the fixed list of choices, the status rows
 * filled by an asynchronous probe, and the switches written to the stored defaults. A page starts
 * out loading with no rows; appeared() starts a probe, and runUntil() pumps the loop until its
 * answer is in. A choice shows in the page at once and reaches the store later, so the tests check
 * the two separately.
 */
#include "app/settings/ModelPageModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::testing {
namespace {

using settings::ModelPageModel;
using Preference = llm::LLMBackendPreference;

TEST(ModelPageModelTest, TheSixChoicesInOrder) {
  std::vector<std::string> labels;
  for (const auto& option : ModelPageModel::preferenceOptions()) labels.emplace_back(option.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"自动（推荐）", "仅系统模型（Linux 上没有）", "仅本地模型", "Brevanto 云端模型",
                                              "自定义远端", "不用模型（只用本机词库）"}));
}

TEST(ModelPageModelTest, SpinnerUntilTheFirstProbeThenFiveRowsWithAnUnknownPreferenceShownAsAuto) {
  // A stored value that is not recognised reads as automatic. The match is exact: "Remote" with a
  // capital is not taken for the remote choice.
  for (const char* stored : {"", "bogus", "Remote"}) {
    SCOPED_TRACE(stored);
    // A new world for each value, so that no probe or stored setting carries over from the one
    // before.
    SettingsWorld world;
    world.storedDefaults().setString(llm::backendPreferenceKey, stored);
    ModelPageModel page(world.context());
    EXPECT_TRUE(page.isLoading());
    EXPECT_TRUE(page.rows().empty());
    page.appeared();
    world.runUntil([&] { return !page.isLoading(); }, "the first probe");
    ASSERT_EQ(page.rows().size(), 5u);
    EXPECT_EQ(page.preference(), Preference::automatic);
    EXPECT_EQ(page.rows()[3].title(), "自定义远端");
    EXPECT_EQ(page.rows()[3].detailLine(), "在下面填好地址和模型名就能用。");
  }
}

TEST(ModelPageModelTest, EachAppearanceProbesAgainAndTheRowsStayWhileItDoes) {
  SettingsWorld world;
  ModelPageModel page(world.context());
  std::vector<bool> loading;
  // Notes the loading flag at each notification, so even a spinner shown for a moment would be
  // caught.
  page.observe([&] { loading.push_back(page.isLoading()); });
  page.appeared();
  world.runUntil([&] { return !page.isLoading(); }, "the first probe");
  // Drains what the first probe may still have queued, so its notifications do not land in the
  // record after it is cleared below.
  world.loop().runUntilIdle();
  EXPECT_EQ(page.preference(), Preference::automatic);
  // Another program changed the back-end while the page was away; showing
  // it again reads the new state, with the rows kept meanwhile.
  world.storedDefaults().setString(llm::backendPreferenceKey, "off");
  loading.clear();
  page.appeared();
  world.runUntil([&] { return page.preference() == Preference::off; }, "the probe of the second appearance");
  // No notification during the second probe saw the page loading, so the old rows stayed up until
  // the new ones replaced them.
  EXPECT_EQ(std::count(loading.begin(), loading.end(), true), 0);
  EXPECT_EQ(page.rows().size(), 5u);
}

TEST(ModelPageModelTest, ChoosingOffStoresItResolvesToNoneAndStillShowsEveryRow) {
  SettingsWorld world;
  ModelPageModel page(world.context());
  page.appeared();
  world.runUntil([&] { return !page.isLoading(); }, "the first probe");
  page.choosePreference(Preference::off);
  EXPECT_EQ(page.preference(), Preference::off);  // at once, before the answer
  // Waits for the reported state to name the choice, which is a later event than the immediate
  // change checked above. The state can be empty, so it is tested before it is read.
  world.runUntil([&] { return page.state() && page.state()->preference == "off"; }, "the stored choice");
  EXPECT_EQ(world.storedDefaults().string(llm::backendPreferenceKey), "off");
  const std::vector<settings::BackendStatusRow> rows = page.rows();
  EXPECT_EQ(rows.size(), 5u);
  // Choosing no model does not leave the list without an active row: the row for using none is the
  // active one.
  const auto active = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.isActive; });
  ASSERT_NE(active, rows.end());
  EXPECT_EQ(active->title(), "不用模型");
}

TEST(ModelPageModelTest, PresetPickerOnlyInDeveloperModeAndTheMemorySentenceAlways) {
  SettingsWorld world;
  ModelPageModel page(world.context());
  int redraws = 0;
  // The page passes a change of developer mode on to its own observers. Only the fact of a redraw
  // matters, not how many there are.
  page.observe([&] { ++redraws; });
  EXPECT_FALSE(page.showsPresetPicker());
  EXPECT_EQ(page.memorySentence(),
            "模型跑在你自己的电脑上，第一次用之前要先下载一次。用的时候占内存约 600–750 MB，闲下来会自动放掉。");
  world.developerMode().setOn(true);
  EXPECT_TRUE(page.showsPresetPicker());
  EXPECT_GT(redraws, 0);
}

TEST(ModelPageModelTest, TheFallbackSwitchIsOffUntilWrittenAndWritesAtOnce) {
  SettingsWorld world;
  ModelPageModel page(world.context());
  page.appeared();
  world.runUntil([&] { return !page.isLoading(); }, "the first probe");
  EXPECT_FALSE(page.fallbackOnRateLimit());
  page.setFallbackOnRateLimit(true);
  EXPECT_TRUE(page.fallbackOnRateLimit());
  // The key is spelled out here, so changing the stored name would make this wait fail and show
  // that existing settings would be lost.
  world.runUntil([&] { return world.storedDefaults().boolean("BrevantoFallbackOnRateLimit") == true; }, "the write");
}

TEST(ModelPageModelTest, FailureLinesCarryTheDescriptionOnlyInDeveloperMode) {
  SettingsWorld world;
  ModelPageModel page(world.context());
  // The mode is read at each call: the same arguments give the bare sentence now and the bracketed
  // description once it is on.
  EXPECT_EQ(page.failureLine("没能保存。", "SecretStoreError(errno 20)"), "没能保存。");
  world.developerMode().setOn(true);
  EXPECT_EQ(page.failureLine("没能保存。", "SecretStoreError(errno 20)"), "没能保存。（SecretStoreError(errno 20)）");
}

}  // namespace
}  // namespace brevanto::testing
