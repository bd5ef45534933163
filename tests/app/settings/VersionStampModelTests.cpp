#include "app/settings/VersionStampModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using namespace std::chrono_literals;

TEST(VersionStampModelTest, TheStampShowsNameVersionAndBuildOnlyWhenThereIsAVersion) {
  struct Case {
    BuildInfo info;
    std::string stamp;
  };
  const std::vector<Case> cases{
      {{"Brevanto", "1.0", "7"}, "Brevanto 1.0（7）"},
      {{"Brevanto", "1.0", ""}, "Brevanto 1.0"},
      {{"Brevanto", "", "7"}, "Brevanto"},
      {{"", "0.1.0", "12"}, "Brevanto 0.1.0（12）"},
      {{"", "", ""}, "Brevanto"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionStampModel::stamp(c.info), c.stamp) << c.stamp;
  // The build's own: the project version is always there.
  EXPECT_EQ(BuildInfo::current().version, "0.1.0");
  EXPECT_TRUE(VersionStampModel::stamp(BuildInfo::current()).starts_with("Brevanto 0.1.0"));
}

TEST(VersionStampModelTest, SevenQuickTapsCountDownThenFlipAndTheHintGoesAfterTwoAndAHalfSeconds) {
  testing::PageScratch scratch;
  VersionStampModel model(scratch.context);
  int changes = 0;
  model.onChange = [&changes] { ++changes; };

  const std::vector<std::optional<std::string>> expectedOn{
      std::nullopt, std::nullopt, std::nullopt, "再点 3 次开启开发者工具", "再点 2 次开启开发者工具",
      "再点 1 次开启开发者工具", "开发者工具已开启"};
  for (const auto& expected : expectedOn) {
    model.tap();
    EXPECT_EQ(model.hint(), expected);
    scratch.advance(1s);
  }
  EXPECT_TRUE(scratch.developerMode.isOn());
  EXPECT_EQ(scratch.defaults.boolean(DeveloperMode::key), true);
  // One second passed after the seventh tap; the hint stays to 2.5 s.
  scratch.advance(1400ms);
  EXPECT_EQ(model.hint(), "开发者工具已开启");
  scratch.advance(100ms);
  EXPECT_EQ(model.hint(), std::nullopt);
  EXPECT_GT(changes, 7);

  const std::vector<std::optional<std::string>> expectedOff{
      std::nullopt, std::nullopt, std::nullopt, "再点 3 次关闭开发者工具", "再点 2 次关闭开发者工具",
      "再点 1 次关闭开发者工具", "开发者工具已关闭"};
  for (const auto& expected : expectedOff) {
    model.tap();
    EXPECT_EQ(model.hint(), expected);
  }
  EXPECT_FALSE(scratch.developerMode.isOn());
  // An eighth quick tap starts a new run: the confirmation goes at once.
  model.tap();
  EXPECT_EQ(model.hint(), std::nullopt);
  EXPECT_FALSE(scratch.developerMode.isOn());
}

TEST(VersionStampModelTest, APauseStartsANewRunAndAStoppedCountdownFadesWithoutAFlip) {
  testing::PageScratch scratch;
  VersionStampModel model(scratch.context);
  for (int i = 0; i < 5; ++i) model.tap();
  EXPECT_EQ(model.hint(), "再点 2 次开启开发者工具");
  // More than 2 s but less than 2.5 s: the countdown is still shown, and
  // the next tap, the first of a new run, removes it.
  scratch.advance(2200ms);
  EXPECT_EQ(model.hint(), "再点 2 次开启开发者工具");
  model.tap();
  EXPECT_EQ(model.hint(), std::nullopt);
  // A gap of exactly 2 s keeps the run.
  for (int i = 0; i < 3; ++i) {
    scratch.advance(2s);
    model.tap();
  }
  EXPECT_EQ(model.hint(), "再点 3 次开启开发者工具");
  // Stopping after a countdown tap: gone 2.5 s later, and the mode stays.
  scratch.advance(2499ms);
  EXPECT_TRUE(model.hint().has_value());
  scratch.advance(1ms);
  EXPECT_EQ(model.hint(), std::nullopt);
  EXPECT_FALSE(scratch.developerMode.isOn());
}

TEST(VersionStampModelTest, AHideTimerOutlivingItsPageDoesNothing) {
  testing::PageScratch scratch;
  {
    VersionStampModel model(scratch.context);
    for (int i = 0; i < 4; ++i) model.tap();
  }
  scratch.advance(3s);
  SUCCEED();
}

}  // namespace
}  // namespace brevanto::settings
