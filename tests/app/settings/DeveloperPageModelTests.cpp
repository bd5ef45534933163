/*
 * Checks the developer page model: status and server rows, the log command with its copy button,
 * the debug switches and opening the data folder. The model is built on a scratch context in which
 * no engine runs, and the test steers it through the defaults, a clock it advances by hand and a
 * launcher that records commands. Two tests also depend on process-wide environment variables, and
 * the one that changes a variable puts it back.
 */
#include "app/settings/DeveloperPageModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings/AppFolder.h"
#include "core/llm/remote/HostedBackend.h"
#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using namespace std::chrono_literals;
using Row = DeveloperPageModel::DetailRow;

TEST(DeveloperPageModelTest, WithoutAnEngineNoBackEndIsInUseAndTheServerRowsComeFromTheDefaults) {
  testing::PageScratch scratch;
  DeveloperPageModel model(scratch.context);
  model.appeared();
  // Rows are compared whole and in order, so a new or moved row fails here. The reason
  // engineNotRunning stands in for a status that no engine has reported.
  EXPECT_EQ(model.backendRows(),
            (std::vector<Row>{{"后端", "null"}, {"可用性", "unavailable(engineNotRunning)"}, {"模型", "—"}}));
  EXPECT_EQ(model.statusLine(), "LLM：不用模型");
  const std::vector<Row> production = model.serverRows();
  ASSERT_EQ(production.size(), 2U);
  EXPECT_EQ(production[0].value, remote::HostedBackend::Environment::production.baseURL);
  EXPECT_EQ(production[1], (Row{"环境", "正式"}));

  scratch.defaults.setString(remote::HostedBackend::Environment::baseURLKey, "http://127.0.0.1:4999");
  model.rereadStatus();
  EXPECT_EQ(model.serverRows(),
            (std::vector<Row>{{"地址", "http://127.0.0.1:4999"}, {"环境", "测试（127.0.0.1）"}}));
}

TEST(DeveloperPageModelTest, CopyingShowsCopiedForTwoSecondsAndASecondPressDoesNotExtendThem) {
  testing::PageScratch scratch;
  DeveloperPageModel model(scratch.context);
  std::vector<std::string> clipboard;
  // The model copies through this hook, which lets the test count the copies without a desktop
  // clipboard.
  model.copyToClipboard = [&clipboard](const std::string& text) { clipboard.push_back(text); };
  EXPECT_EQ(model.copyButtonTitle(), "复制命令");
  model.copyLogCommand();
  EXPECT_EQ(model.copyButtonTitle(), "已复制");
  // The first press at 0 ms lasts until 2,000 ms. The second, at 1,500 ms, copies again, but the
  // title still reverts 500 ms later; a restarted timer would hold it until 3,500 ms.
  scratch.advance(1500ms);
  model.copyLogCommand();
  EXPECT_EQ(clipboard, (std::vector<std::string>{model.logCommand(), model.logCommand()}));
  scratch.advance(500ms);
  EXPECT_EQ(model.copyButtonTitle(), "复制命令");
  EXPECT_EQ(model.logCommand(), "tail -F " + (appFolderOf(scratch.context) / "engine.log").string());
}

TEST(DeveloperPageModelTest, TheLogCommandQuotesWhatAShellWouldSplitAndTheFolderAbbreviatesHome) {
  EXPECT_EQ(logFollowCommand("/home/a/.local/share/x/engine.log"), "tail -F /home/a/.local/share/x/engine.log");
  // A single quote cannot stand inside single quotes, so the quoting closes, adds an escaped quote
  // and opens again: it's becomes 'it'\''s'. The C++ literal doubles the backslash.
  EXPECT_EQ(logFollowCommand("/home/a b/it's.log"), "tail -F '/home/a b/it'\\''s.log'");
  const char* home = std::getenv("HOME");
  // Building a string or path from a null pointer is undefined, so the test stops here when HOME
  // is unset.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(abbreviatedWithTilde(std::filesystem::path(home) / ".local/share/x"), "~/.local/share/x");
  // The home folder must match up to a path separator. A sibling whose name merely begins with the
  // same characters stays written in full.
  EXPECT_EQ(abbreviatedWithTilde(std::string(home) + "x/y"), std::string(home) + "x/y");
  EXPECT_EQ(abbreviatedWithTilde("/srv/data"), "/srv/data");
}

TEST(DeveloperPageModelTest, TheLogCommandFollowsTheFileTheLogVariableNames) {
  testing::PageScratch scratch;
  const char* before = std::getenv("BREVANTO_LOG_FILE");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = before != nullptr ? before : "";
  ::setenv("BREVANTO_LOG_FILE", "/tmp/brevanto engine.log", 1);
  EXPECT_EQ(DeveloperPageModel(scratch.context).logCommand(), "tail -F '/tmp/brevanto engine.log'");
  ::setenv("BREVANTO_LOG_FILE", "", 1);
  // An empty variable counts as unset, so the command returns to the log in the app folder.
  EXPECT_EQ(DeveloperPageModel(scratch.context).logCommand(),
            "tail -F " + (appFolderOf(scratch.context) / "engine.log").string());
  // Other tests in this process share the environment. The pointer decides, not the copy, because
  // kept is empty both for an unset and for an empty variable.
  if (before != nullptr) {
    ::setenv("BREVANTO_LOG_FILE", kept.c_str(), 1);
  } else {
    ::unsetenv("BREVANTO_LOG_FILE");
  }
}

TEST(DeveloperPageModelTest, SwitchesReadTheirDefaultsAndOnlyAFlipWritesTheKey) {
  testing::PageScratch scratch;
  scratch.defaults.setString(DeveloperPageModel::glassPieces.key, "yes");
  // Counted after the string above is stored, so any further write comes from the model.
  const std::uint64_t writes = scratch.defaults.writeCount();
  DeveloperPageModel model(scratch.context);
  model.appeared();
  EXPECT_FALSE(model.switchValue(DeveloperPageModel::ruvoRanking));
  // With nothing stored this switch is on while the ranking switch is off: each has its own
  // default.
  EXPECT_TRUE(model.switchValue(DeveloperPageModel::glassActive));
  EXPECT_FALSE(model.switchValue(DeveloperPageModel::glassPieces));  // not a Boolean
  EXPECT_EQ(scratch.defaults.writeCount(), writes);

  model.setSwitch(DeveloperPageModel::ruvoRanking, true);
  model.setSwitch(DeveloperPageModel::glassActive, false);
  EXPECT_EQ(scratch.defaults.boolean("BrevantoRuvoRanking"), true);
  EXPECT_EQ(scratch.defaults.boolean("BrevantoGlassActiveAppearance"), false);
  EXPECT_EQ(scratch.defaults.writeCount(), writes + 2);
}

TEST(DeveloperPageModelTest, TheSwitchOffButtonStoresDeveloperModeOffAndTheNoteNamesSevenTaps) {
  testing::PageScratch scratch;
  scratch.developerMode.setOn(true);
  DeveloperPageModel model(scratch.context);
  model.turnOffDeveloperMode();
  // Lets any work the switch-off left on the loop finish before the state is read.
  scratch.loop.runUntilIdle();
  EXPECT_FALSE(scratch.developerMode.isOn());
  EXPECT_EQ(scratch.defaults.boolean(DeveloperMode::key), false);
  EXPECT_EQ(DeveloperPageModel::reopenNote(),
            "关掉之后，这一页会消失，界面回到不显示任何标识符的样子。要再打开：「权限」页底部的版本号上连点 7 次。");
}

TEST(DeveloperPageModelTest, TheDataFolderOpensInTheFileManager) {
  testing::PageScratch scratch;
  scratch.launcher.installed = {"gio"};
  DeveloperPageModel model(scratch.context);
  model.openDataFolder();
  // The same model is used again, so the available tools must be looked up on each call. gio needs
  // the open subcommand, while xdg-open takes the folder directly.
  scratch.launcher.installed = {"xdg-open"};
  model.openDataFolder();
  const std::string folder = appFolderOf(scratch.context).string();
  EXPECT_EQ(scratch.launcher.launched,
            (std::vector<std::vector<std::string>>{{"gio", "open", folder}, {"xdg-open", folder}}));
}

}  // namespace
}  // namespace brevanto::settings
