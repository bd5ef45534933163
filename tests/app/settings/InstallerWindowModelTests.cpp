/*
 * Drives the installer window's model through its phases and checks the texts, buttons and reports
 * it shows. Most of the tests script the installer with counters and move a manual clock, so
 * polling over many seconds runs quickly; background work is awaited by running the scratch loop.
 * One test puts the real installer over a fake input source service and a private folder. The last
 * checks the decision whether the installer opens at all.
 */
#include "app/settings/InstallerWindowModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using Kind = InstallerPhase::Kind;
using namespace std::chrono_literals;

// Expected from the scripted and the real installer alike, since the done report builds this line
// from the registration state.
const std::string kEnabledLine =
    "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto";

// The installer as the window sees it, scripted. Called from the window's
// background tasks.
struct FakeInstaller {
  // Guards `enabled`, which the test writes while a background check may be reading it. The
  // counters are atomic for the same reason.
  std::mutex mutex;
  bool enabled = false;
  std::atomic<int> installs{0};
  std::atomic<int> reads{0};
  std::atomic<int> enables{0};
  std::atomic<int> selects{0};
  // Empty means the install succeeds. It has no lock, so set it only while no install is running.
  std::function<void()> failure;

  InstallerOperations operations() {
    // The operations capture this object, so it has to outlive the model that holds them.
    InstallerOperations out;
    out.destination = "/home/u/.local/lib/brevanto";
    out.install = [this] {
      // Counted before the failure is thrown, so failed attempts count as well.
      ++installs;
      if (failure) failure();
      // Both flags are false and the line is a marker, so a done report with true flags and
      // another line can only have come from a later registration check.
      return InstallReport{"/home/u/.local/lib/brevanto", "installed line", false, false};
    };
    out.registration = [this] {
      ++reads;
      std::lock_guard lock(mutex);
      IBusRegistrationState state;
      state.registered = true;
      state.parentEnabled = state.modeEnabled = enabled;
      return state;
    };
    // Asking to enable is only counted. The state changes when a test calls enable(), which stands
    // for the user's consent.
    out.enableBoth = [this] { ++enables; };
    out.select = [this] { ++selects; };
    return out;
  }
  void enable() {
    std::lock_guard lock(mutex);
    enabled = true;
  }
};

class InstallerWindowModelTest : public ::testing::Test {
 protected:
  InstallerWindowModelTest() {
    // `kinds` drops repeats in a row: nine seconds of waiting, each with a new elapsed value,
    // leave a single waitingForConsent entry. The ready phase is missing from it because nothing
    // has changed by then. `redraws` counts every call.
    model.onChange = [this] {
      ++redraws;
      if (kinds.empty() || kinds.back() != model.phase().kind) kinds.push_back(model.phase().kind);
    };
    model.onQuit = [this] { ++quits; };
  }

  void settleUntil(const std::function<bool()>& done, const char* what) {
    EXPECT_TRUE(scratch.loop.runUntil(done, 10s)) << "waiting for " << what;
  }
  // One second on the manual clock, then the check it brings.
  void nextSecond() {
    // The count is taken before the clock moves, so a quick check cannot be missed. A higher count
    // alone is not enough, because it rises before the model has handled the result. Moving the
    // clock again before the next check is scheduled would break the one check per second, hence
    // the second condition. Done schedules no further check, so it ends the wait too.
    const int before = installer.reads;
    scratch.clock.advance(1s);
    settleUntil(
        [&] { return installer.reads > before && (model.awaitsNextCheck() || model.phase().kind == Kind::done); },
        "the next check");
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const InstallerBlock& block : model.content()) out.push_back(block.text);
    return out;
  }
  bool shows(const std::string& text) const {
    const std::vector<std::string> all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  testing::PageScratch scratch;
  FakeInstaller installer;
  // Declared after the scratch and the installer because it is built from both, and so it is
  // destroyed before them.
  InstallerWindowModel model{scratch.context, installer.operations()};
  std::vector<Kind> kinds;
  int redraws = 0;
  int quits = 0;
};

TEST_F(InstallerWindowModelTest, WaitsTenSecondsThenKeepsPollingUntilEnabledAndBuildsTheDoneReportAnew) {
  EXPECT_EQ(model.phase().kind, Kind::ready);
  model.install();
  EXPECT_EQ(model.phase().kind, Kind::installing);
  settleUntil([&] { return model.phase().kind == Kind::waitingForConsent && model.awaitsNextCheck(); },
              "the first check");
  EXPECT_DOUBLE_EQ(model.phase().elapsed, 0);
  // Seconds 1 to 9 stay in the waiting phase with elapsed equal to the second; the tenth, after
  // the loop, turns it into a timeout.
  for (int second = 1; second < 10; ++second) {
    nextSecond();
    ASSERT_EQ(model.phase().kind, Kind::waitingForConsent) << second;
    EXPECT_DOUBLE_EQ(model.phase().elapsed, second);
    // The bar never reaches its end.
    EXPECT_LT(model.content()[1].fraction, 1.0);
  }
  nextSecond();
  EXPECT_EQ(model.phase().kind, Kind::consentTimedOut);
  EXPECT_EQ(model.phase().report.verifyLine, "installed line") << "carried unchanged";
  // Still polling, once a second, without setting the phase again.
  const std::size_t changes = kinds.size();
  nextSecond();
  nextSecond();
  EXPECT_EQ(kinds.size(), changes);
  installer.enable();
  nextSecond();
  // The first check and 13 more, one per second (9 waiting, 1 timing out, 2 after that, 1 finding
  // it enabled), give just these four kinds.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::installing, Kind::waitingForConsent, Kind::consentTimedOut, Kind::done}));
  const InstallReport& done = model.phase().report;
  EXPECT_EQ(done.installedPath, "/home/u/.local/lib/brevanto");
  EXPECT_EQ(done.verifyLine, kEnabledLine);
  EXPECT_TRUE(done.parentEnabled && done.modeEnabled);
  // Done is final: no more checks.
  EXPECT_FALSE(model.awaitsNextCheck());
  const int reads = installer.reads;
  // Five seconds would have brought five more checks had the poll gone on.
  scratch.advance(5s);
  EXPECT_EQ(installer.reads, reads);
}

TEST_F(InstallerWindowModelTest, EnabledAtTheFirstCheckGoesStraightToDone) {
  installer.enable();
  model.press(InstallerAction::install);
  // The clock is never moved here, so the first check must follow the install directly and not
  // after a second's delay.
  settleUntil([&] { return model.phase().kind == Kind::done; }, "done");
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::installing, Kind::done}));
}

TEST_F(InstallerWindowModelTest, RetryEnableAsksAgainAndRestartsTheCountWithOnePollOnly) {
  model.install();
  settleUntil([&] { return model.phase().kind == Kind::waitingForConsent && model.awaitsNextCheck(); },
              "the first check");
  for (int second = 0; second < 10; ++second) nextSecond();
  ASSERT_EQ(model.phase().kind, Kind::consentTimedOut);
  // Take the last check as 0 s: the old poll would check again at 1.0 s, while the retry at 0.3 s
  // puts the new poll's next check at 1.3 s.
  scratch.clock.advance(300ms);
  model.press(InstallerAction::retryEnable);
  settleUntil([&] { return model.phase().kind == Kind::waitingForConsent && model.awaitsNextCheck(); },
              "the new poll");
  EXPECT_EQ(installer.enables, 1);
  EXPECT_DOUBLE_EQ(model.phase().elapsed, 0);
  // The old poll's next check (0.7 s from here) never comes.
  const int reads = installer.reads;
  // Now at 1.1 s, past the old poll's time but short of the new one's. A read here would mean that
  // the old poll is still alive.
  scratch.advance(800ms);
  EXPECT_EQ(installer.reads, reads);
  // Moves to 2.1 s, past the check due at 1.3 s. Exactly one more read shows that a single poll is
  // running.
  nextSecond();
  EXPECT_EQ(installer.reads, reads + 1);
}

TEST_F(InstallerWindowModelTest, FailuresShowTheMessageAndTheDetailOnlyInDeveloperMode) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string message;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"install error",
       [] { throw InstallError::copyFailed("/build", "/home/u/.local/lib/brevanto", "disk full"); },
       "没能把 Brevanto 装到输入法目录里。可能是磁盘权限，也可能那个位置已经有一份打不开的旧版本。",
       "copyFailed /build → /home/u/.local/lib/brevanto\ndisk full"},
      {"other error", [] { throw std::runtime_error("xattr refused"); }, "安装没能完成。可以点「重试」再试一次。",
       "xattr refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left developer mode on, and the detail must start hidden.
    scratch.developerMode.setOn(false);
    installer.failure = c.failure;
    const int before = installer.installs;
    // Retry has to leave the failed phase at once. If it did not, the second case's wait would end
    // on the first case's failure and read its message.
    model.press(InstallerAction::retry);
    settleUntil([&] { return model.phase().kind == Kind::failed; }, "the failure");
    EXPECT_EQ(installer.installs, before + 1) << "the whole install runs again";
    EXPECT_EQ(model.phase().message, c.message);
    EXPECT_TRUE(shows("安装失败"));
    EXPECT_TRUE(shows(c.message));
    EXPECT_FALSE(shows(c.detail));
    // Turning developer mode on shows the detail at once.
    const int redrawsBefore = redraws;
    scratch.developerMode.setOn(true);
    // Switching the mode must itself call onChange, since the phase has not changed and nothing
    // else would redraw the window.
    EXPECT_GT(redraws, redrawsBefore);
    EXPECT_TRUE(shows(c.detail));
  }
}

TEST_F(InstallerWindowModelTest, TheButtonsOfEachPhaseAndWhatReturnPresses) {
  // Marks the default button, the one Return presses, with a sign after its title, so one
  // comparison covers titles, order and default.
  const auto titles = [](const std::vector<InstallerButton>& buttons) {
    std::vector<std::string> out;
    for (const InstallerButton& button : buttons) out.push_back(button.title + (button.isDefault ? " ⏎" : ""));
    return out;
  };
  EXPECT_EQ(titles(model.buttons()), (std::vector<std::string>{"安装 ⏎"}));
  // The ready phase names the destination before anything is copied.
  EXPECT_TRUE(shows("把 Brevanto 复制到 /home/u/.local/lib/brevanto（若已存在则先退出正在运行的旧版本再替换）"));
  model.install();
  EXPECT_TRUE(model.buttons().empty());
  EXPECT_TRUE(shows("正在安装…"));
  settleUntil([&] { return model.phase().kind == Kind::waitingForConsent && model.awaitsNextCheck(); },
              "the first check");
  EXPECT_TRUE(model.buttons().empty());
  for (int second = 0; second < 10; ++second) nextSecond();
  EXPECT_EQ(titles(model.buttons()), (std::vector<std::string>{"重试启用 ⏎", "退出"}));
  model.press(InstallerAction::quit);
  // Quitting is only reported through onQuit. The model goes on polling, which lets this test
  // continue to the done phase.
  EXPECT_EQ(quits, 1);
  installer.enable();
  nextSecond();
  ASSERT_EQ(model.phase().kind, Kind::done);
  EXPECT_EQ(titles(model.buttons()), (std::vector<std::string>{"完成 ⏎"}));
  // What to switch with, and which settings to check, as this desktop has them.
  const struct {
    // Program names the fake launcher reports as present. They decide which settings button is
    // offered and how the switching hint is worded.
    std::set<std::string> installed;
    std::vector<std::string> buttons;
    std::string howToSwitch;
  } desktops[] = {
      {{"gnome-control-center", "ibus-setup"},
       {"现在就切到 Brevanto", "没看到？打开系统设置检查输入法列表"},
       "Brevanto 已出现在输入法菜单里——用顶栏的输入法菜单或 Super+Space 切到 Brevanto 即可打字。"},
      {{"ibus-setup"},
       {"现在就切到 Brevanto", "没看到？打开 IBus 首选项检查输入法列表"},
       "Brevanto 已加进 IBus 的输入法列表——点「现在就切到 Brevanto」，或用 IBus 的切换键（默认 Super+Space）切过去即可打字。"},
      {{},
       {"现在就切到 Brevanto"},
       "Brevanto 已加进 IBus 的输入法列表——点「现在就切到 Brevanto」，或在终端里运行 ibus engine brevanto 即可打字。"},
  };
  // content() is built anew on each call, so changing the installed programs is enough without a
  // new phase. GNOME's settings win when both programs exist; with neither, the settings button is
  // left out.
  for (const auto& desktop : desktops) {
    scratch.launcher.installed = desktop.installed;
    const std::vector<InstallerBlock> blocks = model.content();
    // These buttons sit within the content and are separate from the row that model.buttons()
    // returns.
    const auto inline_ = std::find_if(blocks.begin(), blocks.end(),
                                      [](const InstallerBlock& b) { return b.kind == InstallerBlock::Kind::buttons; });
    ASSERT_NE(inline_, blocks.end());
    EXPECT_EQ(titles(inline_->buttons), desktop.buttons);
    EXPECT_EQ(inline_->indent, 26);
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [&](const InstallerBlock& b) { return b.text == desktop.howToSwitch; }))
        << desktop.howToSwitch;
  }

  model.press(InstallerAction::selectNow);
  // The select runs as a background task, so its counter has to be waited for.
  settleUntil([&] { return installer.selects == 1; }, "the select");
  scratch.launcher.installed = {"ibus-setup"};
  model.press(InstallerAction::openInputSourceSettings);
  scratch.launcher.installed = {"gnome-control-center", "ibus-setup"};
  model.press(InstallerAction::openInputSourceSettings);
  // The program is chosen at the time of the press: the first finds only ibus-setup, the second
  // finds both and opens GNOME's keyboard page.
  EXPECT_EQ(scratch.launcher.launched,
            (std::vector<std::vector<std::string>>{{"ibus-setup"}, {"gnome-control-center", "keyboard"}}));
  EXPECT_FALSE(shows("/home/u/.local/lib/brevanto\n" + kEnabledLine));
  scratch.developerMode.setOn(true);
  EXPECT_TRUE(shows("/home/u/.local/lib/brevanto\n" + kEnabledLine));
  model.press(InstallerAction::finish);
  // The second quit: the first came from the quit button after the timeout, this one from finish.
  EXPECT_EQ(quits, 2);

  // Installing again from the done phase is allowed, and this failure takes it to the failed
  // phase.
  installer.failure = [] { throw InstallError::runningInstanceWouldNotQuit(); };
  model.install();
  settleUntil([&] { return model.phase().kind == Kind::failed; }, "the failure");
  EXPECT_EQ(titles(model.buttons()), (std::vector<std::string>{"重试", "退出"})) << "neither on Return";
}

// IBus as the real installer sees it: registering makes the engine known,
// enabling shows at once.
class FakeSources final : public InputSourceService {
 public:
  std::optional<IBusRegistrationState> registrationState() override {
    IBusRegistrationState state;
    state.registered = registered;
    // Enabling counts only once the component is registered, so both calls are needed before the
    // state reads as enabled.
    state.parentEnabled = state.modeEnabled = registered && enabled;
    return state;
  }
  int registerComponentFolder(const std::filesystem::path&) override {
    registered = true;
    return 0;
  }
  int enable() override {
    enabled = true;
    return 0;
  }
  int select() override { return 0; }

  // Atomic because the installer's operations run on background tasks.
  std::atomic<bool> registered{false};
  std::atomic<bool> enabled{false};
};

TEST(InstallerWindowRealInstaller, InstallsIntoAPrivateHomeAndEndsDone) {
  testing::PageScratch scratch;
  std::filesystem::create_directories(scratch.dir.path() / "build" / "resources");
  std::ofstream(scratch.dir.path() / "build" / "brevanto-ibus") << "engine";
  std::ofstream(scratch.dir.path() / "build" / "resources" / "lexicon.bin") << "lexicon";
  const std::filesystem::path folder = scratch.dir.path() / "home" / ".local" / "lib" / "brevanto";
  FakeSources sources;
  // The setup keeps a plain pointer to `sources`, which is therefore declared before the model and
  // outlives it.
  InputSourceInstaller::Setup setup{&sources,
                                    EngineProcessRegistry(scratch.dir.path() / "engines"),
                                    scratch.dir.path() / "build" / "brevanto-ibus",
                                    scratch.dir.path() / "build" / "resources",
                                    folder,
                                    &runtime::SteadyClock::shared()};
  InstallerWindowModel model(scratch.context, InstallerOperations::over(std::make_shared<const InputSourceInstaller>(
                                                  std::move(setup), InputSourceInstaller::Reporter())));
  model.install();
  // No manual clock step is needed: registering and enabling take effect at once, so the first
  // check already ends in done.
  EXPECT_TRUE(scratch.loop.runUntil([&] { return model.phase().kind == Kind::done; }, 10s));
  EXPECT_EQ(model.phase().report.installedPath, folder.string());
  EXPECT_EQ(model.phase().report.verifyLine, kEnabledLine);
  EXPECT_TRUE(std::filesystem::exists(folder / "brevanto-ibus"));
  EXPECT_TRUE(std::filesystem::exists(folder / "resources" / "lexicon.bin"));
  // The build tree holds no such file, so the install must have written it.
  EXPECT_TRUE(std::filesystem::exists(folder / "component" / "brevanto.xml"));
}

TEST(InstallerWindowGate, OpensOnTheInstallerOnlyWhenNothingSaysBrevantoIsInstalled) {
  IBusRegistrationState registered;
  registered.registered = true;
  struct Case {
    const char* program;
    std::optional<IBusRegistrationState> registration;
    bool engineAnswers;
    bool installer;
  };
  // From a build folder the installer opens when the registration is unknown or says unregistered,
  // unless the engine answers on the bus. From the install folder or /usr/bin it stays closed even
  // with the registration unknown. The last case shows that lying under .local in the home folder
  // is not enough: .local/bin still opens it.
  const std::vector<Case> cases = {
      {"/src/build/release/app/brevanto-settings", std::nullopt, false, true},
      {"/src/build/release/app/brevanto-settings", IBusRegistrationState{}, false, true},
      {"/src/build/release/app/brevanto-settings", registered, false, false},
      {"/src/build/release/app/brevanto-settings", IBusRegistrationState{}, true, false},
      {"/home/u/.local/lib/brevanto/brevanto-settings", std::nullopt, false, false},
      {"/usr/bin/brevanto-settings", std::nullopt, false, false},
      {"/home/u/.local/bin/brevanto-settings", IBusRegistrationState{}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needsInstall(c.program, "/home/u", c.registration, c.engineAnswers), c.installer) << c.program;
  }
}

}  // namespace
}  // namespace brevanto::settings
