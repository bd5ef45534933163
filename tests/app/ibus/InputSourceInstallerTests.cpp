/*
 * Runs the installer against a temporary folder tree, a scripted IBus and a clock that moves only
 * when slept on, so time-outs of seconds finish without waiting. The fixture owns these three and
 * the captured output lines, and hands them to each installer it makes; what carries over between
 * two installer() calls is therefore in the fixture or on disk. The tests follow an install from
 * copying through registering to enabling, then its failures, a reinstall, and the separate
 * enable, select and verify verbs. Expected results are exit codes, exact output lines, sleep
 * counts and the files left behind.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ibus/InputSourceInstaller.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using Stream = InputSourceInstaller::Stream;

// IBus as the installer sees it, scripted: registration comes with the
// component folder, enabling takes `enableAfterPolls` state reads to show.
class FakeInputSources final : public InputSourceService {
 public:
  // Each call counts as a read, even with no daemon, and the count stands in for time. With
  // enableAfterPolls at 5 and enable() called after read 2, reads 3 to 6 still show disabled and
  // read 7 shows enabled. With 0 the first read after enable() shows it.
  std::optional<IBusRegistrationState> registrationState() override {
    ++reads;
    if (!daemonRuns) return std::nullopt;
    IBusRegistrationState state;
    state.registered = registered;
    if (registered) {
      const bool shows =
          enabled && (enableAfterPolls < 0 ? false : reads - enabledAtRead >= enableAfterPolls);
      state.parentEnabled = state.modeEnabled = shows;
      state.selected = selected;
    }
    return state;
  }
  int registerComponentFolder(const std::filesystem::path& folder) override {
    componentFolder = folder;
    registered = registers;
    return registers ? 0 : 1;
  }
  // Returns 0 even when the enabling will never show, so a caller has to confirm it by reading the
  // state.
  int enable() override {
    ++enableCalls;
    enabled = true;
    enabledAtRead = reads;
    return 0;
  }
  int select() override {
    selected = true;
    return 0;
  }

  bool daemonRuns = true;
  bool registers = true;
  bool registered = false;
  bool enabled = false;
  bool selected = false;
  // State reads after enable() before it shows; -1: never.
  int enableAfterPolls = 0;
  int reads = 0;
  int enabledAtRead = 0;
  int enableCalls = 0;
  std::filesystem::path componentFolder;
};

// Time that passes only while the installer sleeps.
class SleepCountingClock final : public runtime::Clock {
 public:
  Instant now() const override { return now_; }
  // Jumps straight to the deadline. A deadline already reached still counts as a sleep but never
  // moves time backwards. The method is const, hence the mutable fields.
  bool sleepUntil(Instant deadline, std::stop_token) const override {
    ++sleeps;
    if (deadline > now_) now_ = deadline;
    return true;
  }
  mutable int sleeps = 0;

 private:
  mutable Instant now_{};
};

// Order is kept within each stream; the order between the two is lost.
struct Lines {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// The members are public because the failure table's lambdas reach them through a plain
// InputSourceInstallerTest reference, which protected access would not allow from a derived test.
class InputSourceInstallerTest : public ::testing::Test {
 public:
  InputSourceInstallerTest() {
    std::filesystem::create_directories(dir.path() / "build" / "resources");
    std::ofstream(dir.path() / "build" / "brevanto-ibus") << "engine";
    std::ofstream(dir.path() / "build" / "resources" / "lexicon.bin") << "lexicon";
  }

  // Makes a new installer on each call, running from the build folder unless another program is
  // named. It points into the fixture, so it must not outlive the test.
  InputSourceInstaller installer(std::filesystem::path runningProgram = {}) {
    InputSourceInstaller::Setup setup{
        &sources,
        EngineProcessRegistry(dir.path() / "engines"),
        runningProgram.empty() ? dir.path() / "build" / "brevanto-ibus" : runningProgram,
        dir.path() / "build" / "resources",
        dir.path() / "home" / ".local" / "lib" / "brevanto",
        &clock};
    return InputSourceInstaller(std::move(setup), [this](Stream stream, const std::string& line) {
      (stream == Stream::out ? lines.out : lines.err).push_back(line);
    });
  }
  std::filesystem::path folder() const {
    return dir.path() / "home" / ".local" / "lib" / "brevanto";
  }

  testing::TempDir dir;
  FakeInputSources sources;
  SleepCountingClock clock;
  Lines lines;
};

const std::string kEnabledLine =
    "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto";
const std::string kDisabledLine =
    "Brevanto: registered=YES parent_enabled=false mode_enabled=false selected=false id=brevanto";

TEST_F(InputSourceInstallerTest, InstallsCopiesRegistersAndEnablesWithoutWaitingWhenEnabledAtOnce) {
  EXPECT_EQ(installer().runInstallToUserCLI(), 0);
  EXPECT_EQ(lines.out,
            (std::vector<std::string>{"Brevanto: installed → " + folder().string(), kEnabledLine}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"Brevanto: register " + folder().string() + " → 0",
                                                 "Brevanto: enable parent → 0"}));
  EXPECT_EQ(sources.componentFolder, folder() / "component");
  // The first state read after enabling already shows it, so no poll has to sleep.
  EXPECT_EQ(clock.sleeps, 0);
  std::ifstream component(folder() / "component" / "brevanto.xml");
  const std::string xml{std::istreambuf_iterator<char>(component), {}};
  // The command must name the installed copy, not the build one, and its quotes appear in escaped
  // form because this is XML.
  EXPECT_NE(
      xml.find("<exec>&apos;" + (folder() / "brevanto-ibus").string() + "&apos; --ibus</exec>"),
      std::string::npos)
      << xml;
  EXPECT_TRUE(std::filesystem::exists(folder() / "resources" / "lexicon.bin"));
}

TEST_F(InputSourceInstallerTest, WaitsTenSecondsForTheEnablingThenGivesUp) {
  sources.enableAfterPolls = -1;
  EXPECT_EQ(installer().runInstallToUserCLI(), 1);
  // Stops here on a wrong count, as the lines below index into the vector.
  ASSERT_EQ(lines.out.size(), 3u);
  EXPECT_EQ(lines.out[1], "Brevanto: 等待 IBus 确认启用——本进程会一直等，不要退出");
  EXPECT_EQ(lines.out[2], kDisabledLine);
  EXPECT_EQ(lines.err.back(),
            "Brevanto: 10 秒内未获 IBus 启用确认——重新运行 --install-to-user 会再试一次。");
  // The clock moves only by sleeping, so ten one-second sleeps use up the ten-second limit
  // exactly.
  EXPECT_EQ(clock.sleeps, 10) << "about ten one-second polls";
}

TEST_F(InputSourceInstallerTest, EnablingThatShowsWithinTheLimitSucceeds) {
  // The two enable reports each read the state, the install one more.
  sources.enableAfterPolls = 5;
  EXPECT_EQ(installer().runInstallToUserCLI(), 0);
  EXPECT_EQ(lines.out.back(), kEnabledLine);
  // The notice is printed once, however many polls follow.
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(),
                       "Brevanto: 等待 IBus 确认启用——本进程会一直等，不要退出"),
            1);
  // Those three reads fall short of the five needed, so at least one poll must sleep.
  EXPECT_GE(clock.sleeps, 1);
}

TEST_F(InputSourceInstallerTest, FailuresAreReportedAsTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(InputSourceInstallerTest&)> arrange;
    InstallError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"from the installed copy",
       [](InputSourceInstallerTest& t) {
         std::filesystem::create_directories(t.folder());
         std::ofstream(t.folder() / "brevanto-ibus") << "engine";
       },
       InstallError::Kind::alreadyInPlace},
      {"a file where the install folder's parent should be",
       [](InputSourceInstallerTest& t) {
         // With a regular file named lib in the path, the install folder's parent cannot be
         // created and the copy fails.
         std::filesystem::create_directories(t.dir.path() / "home" / ".local");
         std::ofstream(t.dir.path() / "home" / ".local" / "lib") << "in the way";
       },
       InstallError::Kind::copyFailed},
      {"the daemon does not take the component",
       [](InputSourceInstallerTest& t) { t.sources.registers = false; },
       InstallError::Kind::notRegistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputSourceInstallerTest& t = *this;
    // Each row starts from an empty home and a new fake. Otherwise the lib file of the second row
    // would make the third fail at copying before it reached registration.
    std::filesystem::remove_all(dir.path() / "home");
    sources = FakeInputSources{};
    c.arrange(t);
    // Only the already-in-place row runs from the install folder; the others run from the build
    // folder, as a normal install does.
    const std::filesystem::path program = c.kind == InstallError::Kind::alreadyInPlace
                                              ? folder() / "brevanto-ibus"
                                              : dir.path() / "build" / "brevanto-ibus";
    try {
      // installToUser() throws the error itself, while runInstallToUserCLI() turns it into an exit
      // code and a line, as checked after the loop.
      installer(program).installToUser();
      ADD_FAILURE() << "no error";
    } catch (const InstallError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      if (c.kind == InstallError::Kind::alreadyInPlace) {
        EXPECT_EQ(error.errorDescription(),
                  "这份 Brevanto 已经在 " + folder().string() + " —— 无需安装。");
        EXPECT_EQ(error.failureDetail(), "alreadyInPlace path=" + folder().string());
      }
      if (c.kind == InstallError::Kind::copyFailed) {
        // Only the part up to the newline is compared; the rest of the detail is left open.
        EXPECT_TRUE(error.failureDetail().starts_with(
            "copyFailed " + (dir.path() / "build").string() + " → " + folder().string() + "\n"))
            << error.failureDetail();
      }
    }
  }
  lines = {};
  std::filesystem::remove_all(dir.path() / "home");
  // The folder is left empty this time: the path of the running program is enough to refuse the
  // install.
  std::filesystem::create_directories(folder());
  EXPECT_EQ(installer(folder() / "brevanto-ibus").runInstallToUserCLI(), 1);
  EXPECT_EQ(lines.err,
            (std::vector<std::string>{"Brevanto: install failed — 这份 Brevanto 已经在 " +
                                      folder().string() + " —— 无需安装。"}));
  EXPECT_TRUE(lines.out.empty());
}

// Uses a real child process that ignores SIGTERM and is enrolled in the same registry folder the
// installer looks in. The waiting runs on the fake clock, so the five seconds cost no real time.
TEST_F(InputSourceInstallerTest, AnEngineThatWillNotQuitStopsTheInstallBeforeAnythingIsCopied) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t stubborn = ::fork();
  if (stubborn == 0) {
    ::signal(SIGTERM, SIG_IGN);
    // Kept in a named variable so that it lasts while the child loops; a temporary would be
    // destroyed at once. SIGTERM is ignored before this, so the child cannot be found while it
    // could still be ended by it.
    const auto enrolment = EngineProcessRegistry(dir.path() / "engines").enrol();
    (void)!::write(ready[1], "1", 1);
    // The child must never leave this loop, or it would go on running the test program as a second
    // copy.
    for (;;) ::pause();
  }
  char byte = 0;
  // Blocks until the child has enrolled. Without it the installer could look before there was an
  // engine to find.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(installer().runInstallToUserCLI(), 1);
  ::kill(stubborn, SIGKILL);
  ::waitpid(stubborn, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(lines.err,
            (std::vector<std::string>{"Brevanto: install failed — 正在运行的 Brevanto "
                                      "未能退出，已中止安装（避免替换正在使用的输入法）。"}));
  EXPECT_EQ(clock.sleeps, 25) << "0.2-second steps for 5 seconds";
  // No install folder exists, so the refusal came before the copy.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(InputSourceInstallerTest, AReinstallSwapsTheWholeCopyAndLeavesNothingBeside) {
  EXPECT_EQ(installer().runInstallToUserCLI(), 0);
  // This file is in no source folder, so it would survive a copy merged over the old one and
  // vanishes only if the folder is replaced.
  std::ofstream(folder() / "left-by-the-old-copy") << "old";
  std::ofstream(dir.path() / "build" / "resources" / "lexicon.bin") << "newer lexicon";
  // A copy from an install that was killed midway (its pid is gone).
  std::filesystem::create_directories(folder().parent_path() / ".brevanto-install-999999999" /
                                      "resources");
  EXPECT_EQ(installer().runInstallToUserCLI(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder() / "left-by-the-old-copy"));
  std::ifstream lexicon(folder() / "resources" / "lexicon.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lexicon), {}), "newer lexicon");
  std::vector<std::string> beside;
  // The iterator also returns names that begin with a dot, so a leftover temporary copy would show
  // up here.
  for (const auto& entry : std::filesystem::directory_iterator(folder().parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"brevanto"});
}

TEST_F(InputSourceInstallerTest, VerbsSayNothingWhenThereIsNothingToDo) {
  // Not registered: enabling names the missing source, selecting is silent.
  installer().enableSource(InputSourceInstaller::kParentLabel);
  installer().select();
  EXPECT_EQ(lines.err, (std::vector<std::string>{
                           "Brevanto: parent input source org.brevanto.inputmethod.Brevanto "
                           "not found (register first?)"}));
  // verify() returns 1 when the source is not registered or IBus cannot be reached, 2 when it is
  // registered but not enabled, and 0 once it is enabled.
  EXPECT_EQ(installer().verify(), 1);
  EXPECT_EQ(lines.err.back(),
            "Brevanto: NOT registered — brevanto absent from the engines ibus-daemon lists");

  lines = {};
  // Set directly, without an install, so the verbs are tested on registration alone.
  sources.registered = true;
  EXPECT_EQ(installer().verify(), 2);
  EXPECT_EQ(lines.out, std::vector<std::string>{kDisabledLine});
  // Selecting enables first; the mode shares the parent's flag.
  installer().select();
  EXPECT_EQ(lines.err,
            (std::vector<std::string>{"Brevanto: enable parent → 0", "Brevanto: select → 0"}));
  lines = {};
  // Already enabled and selected, so this call and the two enablings after it print no error line.
  installer().select();
  installer().enableSource(InputSourceInstaller::kParentLabel);
  installer().enableSource(InputSourceInstaller::kModeLabel);
  EXPECT_TRUE(lines.err.empty());
  EXPECT_EQ(installer().verify(), 0);
  // One call in the whole test: the unregistered attempt at the top did not reach enable(), nor
  // did the repeats.
  EXPECT_EQ(sources.enableCalls, 1);

  // No daemon gives the same exit code as not registered but a different line, so the two stay
  // distinguishable.
  sources.daemonRuns = false;
  lines = {};
  EXPECT_EQ(installer().verify(), 1);
  EXPECT_EQ(lines.err,
            std::vector<std::string>{"Brevanto: cannot connect to IBus (is ibus-daemon running?)"});
}

}  // namespace
}  // namespace brevanto
