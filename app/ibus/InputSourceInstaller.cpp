/*
 * Puts a whole copy of the running engine into the user's folder and has IBus list and enable it.
 * An install locks the parent folder, waits for other engines to quit, builds the copy in a stage
 * folder, swaps it in, then registers, enables and reads the state back. Failing to lock, quit,
 * copy or register surfaces as an InstallError, which the command-line wrapper turns into a
 * message and an exit status. Enabling and selecting read the registration state afresh before
 * they act.
 */
#include "app/ibus/InputSourceInstaller.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/ibus/EngineStartFailure.h"
#include "app/ibus/IBusComponentDescription.h"
#include "app/ibus/IBusEngineProcess.h"
#include "app/ibus/InstallLocation.h"
#include "platform/BundleIdentifier.h"
#include "platform/DurableFile.h"
#include "platform/ResourceBundle.h"

namespace brevanto {
namespace {

constexpr const char* kEngineProgramName = "brevanto-ibus";
// Installed beside the engine when it lies beside the running one.
constexpr const char* kSettingsProgramName = "brevanto-settings";
// A copy in progress, beside the install folder, named after its process.
// The registry knows it too: an engine may still run from a copy swapped out.
constexpr std::string_view kStagePrefix = EngineProcessRegistry::retiredCopyPrefix;
constexpr auto kQuitPoll = std::chrono::milliseconds(200);
constexpr auto kInstallLockPatience = std::chrono::seconds(120);
constexpr auto kInstallLockPoll = std::chrono::milliseconds(100);
constexpr auto kEnablePoll = std::chrono::seconds(1);

// An unset or empty HOME falls back to the root, which makes the install folder
// /.local/lib/brevanto.
std::filesystem::path homeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
}

// A label other than kParentLabel counts as the mode, here and in isEnabled.
std::string sourceId(const std::string& label) {
  return label == InputSourceInstaller::kParentLabel ? std::string(platform::kBundleIdentifier)
                                                     : kIBusEngineName;
}

bool isEnabled(const IBusRegistrationState& state, const std::string& label) {
  return label == InputSourceInstaller::kParentLabel ? state.parentEnabled : state.modeEnabled;
}

// Copies left by installs that were killed midway: their process is gone.
void removeAbandonedStages(const std::filesystem::path& parent) {
  // Cleaning is best effort: a parent that cannot be read ends the loop, and a folder that cannot
  // be removed is passed over.
  std::error_code error;
  for (std::filesystem::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(kStagePrefix)) continue;
    pid_t pid = 0;
    const char* digits = name.data() + kStagePrefix.size();
    const auto [last, parsed] = std::from_chars(digits, name.data() + name.size(), pid);
    // Signal 0 only tests whether the process exists, and EPERM means it does but belongs to
    // someone else. Parsing stops at the first non-digit, so a suffix of "4321" or "4321.previous"
    // gives 4321; no digits or an overflow counts as dead. The pid > 0 test matters because kill
    // treats zero and negative numbers as process groups.
    const bool alive = parsed == std::errc() && pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
    // A folder with this process's own number is a leftover from an earlier process that had the
    // same number, since cleaning runs before the new stage is made.
    if (alive && pid != ::getpid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry->path(), ignored);
  }
}

// Swaps the complete new copy into place in one step, so the install folder
// always holds a whole copy: the new one or the earlier one.
void swapIntoPlace(const std::filesystem::path& stage, const std::filesystem::path& destination) {
  // Once the new copy is in place, a leftover of the old one is no failure.
  std::error_code ignored;
  // After the exchange the stage path holds the earlier copy, so that is what gets removed.
  if (::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
    std::filesystem::remove_all(stage, ignored);
    return;
  }
  // An exchange needs both paths to exist. On a first install there is nothing to swap with, and a
  // plain rename does the job.
  if (errno == ENOENT) {
    std::filesystem::rename(stage, destination);
    return;
  }
  // These three errors are taken to mean that exchange is unsupported and lead to the two-step way
  // below; others are real failures.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    throw std::filesystem::filesystem_error("exchange", stage, destination,
                                            std::error_code(errno, std::generic_category()));
  }
  // A file system without atomic exchange: the earlier copy steps aside
  // only once the new one is complete.
  const std::filesystem::path aside = stage.string() + ".previous";
  std::filesystem::rename(destination, aside);
  try {
    std::filesystem::rename(stage, destination);
  } catch (const std::filesystem::filesystem_error&) {
    // Puts the earlier copy back. The error-code form keeps a failure here from replacing the
    // exception that is rethrown.
    std::filesystem::rename(aside, destination, ignored);
    throw;
  }
  // If this removal fails, the leftover still carries the stage's prefix and process number, so a
  // later removeAbandonedStages can find it.
  std::filesystem::remove_all(aside, ignored);
}

// One install at a time: each one swaps in its copy and has the daemon read
// the component of the copy in place, so another install's swap in between
// would leave the daemon's registry naming a folder that is gone. The lock
// is on the folder that holds the install, so nothing is left beside it.
class InstallLock {
 public:
  InstallLock(const std::filesystem::path& path, const runtime::Clock& clock) {
    std::filesystem::create_directories(path);
    // Close-on-exec keeps a program started during the install from inheriting the descriptor, and
    // the lock with it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      throw std::filesystem::filesystem_error("lock", path, std::error_code(errno, std::generic_category()));
    }
    const auto deadline = clock.now() + kInstallLockPatience;
    // The non-blocking form is polled so that the patience applies: one try every 100 ms for up to
    // 120 s, about 1200 tries. A held lock and an interrupted call are both tried again.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // A constructor that throws runs no destructor, so the descriptor is closed by hand before
      // the exception.
      if ((errno != EWOULDBLOCK && errno != EINTR) || clock.now() >= deadline) {
        ::close(fd_);
        throw std::filesystem::filesystem_error("another install still runs", path,
                                                std::error_code(EWOULDBLOCK, std::generic_category()));
      }
      clock.sleepFor(kInstallLockPoll, {});
    }
  }
  // Closing the descriptor releases the lock, which is also why the class cannot be copied: a
  // second owner would close the same number again.
  ~InstallLock() { ::close(fd_); }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// The base class is initialised first and copies the text, so what() has it before the parameter
// is moved into description_.
InstallError::InstallError(Kind kind, std::string description, std::string detail)
    : std::runtime_error(description),
      kind_(kind),
      description_(std::move(description)),
      detail_(std::move(detail)) {}

InstallError InstallError::alreadyInPlace(std::string installedPath) {
  return {Kind::alreadyInPlace, "这份 Brevanto 已经在 " + installedPath + " —— 无需安装。",
          "alreadyInPlace path=" + installedPath};
}

InstallError InstallError::copyFailed(std::string source, std::string destination,
                                      std::string underlying) {
  return {
      Kind::copyFailed,
      "没能把 Brevanto 装到输入法目录里。可能是磁盘权限，也可能那个位置已经有一份打不开的旧版本。",
      "copyFailed " + source + " → " + destination + "\n" + underlying};
}

InstallError InstallError::runningInstanceWouldNotQuit() {
  return {Kind::runningInstanceWouldNotQuit,
          "正在运行的 Brevanto 未能退出，已中止安装（避免替换正在使用的输入法）。",
          "runningInstanceWouldNotQuit"};
}

InstallError InstallError::notRegistered() {
  return {Kind::notRegistered, "装是装好了，但 IBus 没有把它登记成输入法。重新登录一次通常就好。",
          std::string("notRegistered: ibus-daemon 重读组件之后 ") + kIBusEngineName + " 未出现"};
}

// The setup keeps a plain pointer to sources, so the caller must keep that object alive as long as
// the installer.
InputSourceInstaller::Setup InputSourceInstaller::setupForThisProcess(InputSourceService& sources) {
  Setup setup;
  setup.sources = &sources;
  setup.runningProgram = engineExecutablePath();
  setup.resourceFolder = platform::ResourceBundle::core().directory();
  setup.installFolder = InstallLocation::userInstallFolder(homeDirectory());
  // An engine running the installed copy is this program too.
  setup.processes = EngineProcessRegistry(EngineProcessRegistry::defaultFolder(),
                                          {setup.installFolder / kEngineProgramName});
  setup.clock = &runtime::SteadyClock::shared();
  return setup;
}

InputSourceInstaller::InputSourceInstaller(Setup setup, Reporter report)
    : setup_(std::move(setup)), report_(std::move(report)) {}

// Without a reporter the operations still run, but silently.
void InputSourceInstaller::say(Stream stream, const std::string& line) const {
  if (report_) report_(stream, line);
}

std::filesystem::path InputSourceInstaller::installedProgram() const {
  return setup_.installFolder / kEngineProgramName;
}

IBusRegistrationState InputSourceInstaller::registrationState() const {
  return setup_.sources->registrationState().value_or(IBusRegistrationState{});
}

// A bad status is only reported, not thrown; installToUser notices a failed registration when it
// reads the state afterwards.
void InputSourceInstaller::registerInstalled() const {
  const int status = setup_.sources->registerComponentFolder(setup_.installFolder / "component");
  say(Stream::err,
      "Brevanto: register " + setup_.installFolder.string() + " → " + std::to_string(status));
}

// The service's enable() takes no label, so the label decides only which flag is tested and how
// the line reads. If the call for the parent already enabled both, the call for the mode sees that
// and does nothing.
void InputSourceInstaller::enableSource(const std::string& label) const {
  const IBusRegistrationState state = registrationState();
  if (!state.registered) {
    say(Stream::err,
        "Brevanto: " + label + " input source " + sourceId(label) + " not found (register first?)");
    return;
  }
  if (isEnabled(state, label)) return;
  say(Stream::err, "Brevanto: enable " + label + " → " + std::to_string(setup_.sources->enable()));
}

void InputSourceInstaller::select() const {
  IBusRegistrationState state = registrationState();
  if (!state.registered) return;
  if (!state.modeEnabled) {
    enableSource(kParentLabel);
    enableSource(kModeLabel);
    // The copy read above is out of date once enabling has been tried, and the selected test below
    // needs the current one.
    state = registrationState();
  }
  if (state.selected) return;
  say(Stream::err, "Brevanto: select → " + std::to_string(setup_.sources->select()));
}

std::vector<pid_t> InputSourceInstaller::otherRunningInstances() const {
  return setup_.processes.otherRunningEngines();
}

void InputSourceInstaller::quitRunningInstances() const {
  setup_.processes.quitOtherRunningEngines();
}

void InputSourceInstaller::quitRunningInstancesAndWait(std::chrono::seconds timeout) const {
  // The engines asked to quit must end; one that the daemon's supervisor
  // starts again in their place runs until the daemon drops the component.
  const std::vector<pid_t> asked = setup_.processes.quitOtherRunningEngines();
  // Only the engines that were asked count. With 10 and 11 asked and 11 and 57 running, the wait
  // goes on for 11; once only 57 runs, it is over.
  const auto anyStillRunning = [this, &asked] {
    const std::vector<pid_t> running = otherRunningInstances();
    return std::any_of(asked.begin(), asked.end(), [&running](pid_t pid) {
      return std::find(running.begin(), running.end(), pid) != running.end();
    });
  };
  const auto deadline = setup_.clock->now() + timeout;
  while (setup_.clock->now() < deadline) {
    if (!anyStillRunning()) return;
    setup_.clock->sleepFor(kQuitPoll, {});
  }
  // One more look after the deadline, so an engine that ended during the last sleep counts as
  // gone. With a zero timeout this is the only look.
  if (anyStillRunning()) throw InstallError::runningInstanceWouldNotQuit();
}

// Expects the caller to hold the install lock and to have waited for the other engines. The stage
// lies in the destination's own parent so that the swap is a rename within one folder.
void InputSourceInstaller::copyIntoInstallFolder() const {
  const std::filesystem::path& destination = setup_.installFolder;
  const std::filesystem::path parent = destination.parent_path();
  const std::filesystem::path stage =
      parent / (std::string(kStagePrefix) + std::to_string(::getpid()));
  try {
    std::filesystem::create_directories(parent);
    removeAbandonedStages(parent);
    // Unlike the cleaning above, this throws when the old stage cannot be removed, so a new copy
    // never mixes with leftovers.
    std::filesystem::remove_all(stage);
    std::filesystem::create_directory(stage);
    std::filesystem::copy_file(setup_.runningProgram, stage / kEngineProgramName);
    const std::filesystem::path settings =
        setup_.runningProgram.parent_path() / kSettingsProgramName;
    // The settings program is optional: an engine without one beside it still installs.
    if (std::filesystem::is_regular_file(settings))
      std::filesystem::copy_file(settings, stage / kSettingsProgramName);
    std::filesystem::copy(setup_.resourceFolder, stage / "resources",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directory(stage / "component");
    // The component names the program's final path, not its path in the stage, because IBus reads
    // it after the swap.
    if (const std::error_code error =
            platform::writeFileDurably(stage / "component" / "brevanto.xml",
                                       ibusComponentXml(installedProgram().string()), 0644)) {
      throw std::filesystem::filesystem_error("component", stage / "component", error);
    }
    // The copy is on disk before it takes the earlier one's place.
    if (const int fd = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
    swapIntoPlace(stage, destination);
  } catch (const std::exception& error) {
    // Cleaning must not throw here, or the cause held in error would be lost.
    std::error_code ignored;
    std::filesystem::remove_all(stage, ignored);
    throw InstallError::copyFailed(setup_.runningProgram.parent_path().string(),
                                   destination.string(), error.what());
  }
}

InstallReport InputSourceInstaller::installToUser() const {
  const std::string source = InstallLocation::standardized(setup_.runningProgram.parent_path());
  const std::string destination = InstallLocation::standardized(setup_.installFolder);
  // The comparison is by text, after both paths are standardised, so a trailing slash makes no
  // difference. It comes before the lock and the quitting, so this refusal disturbs nothing.
  if (source == destination) throw InstallError::alreadyInPlace(destination);
  // The optional lets a failed lock be caught on its own, while a lock obtained stays held until
  // the function returns, through registering and enabling.
  std::optional<InstallLock> lock;
  try {
    lock.emplace(setup_.installFolder.parent_path(), *setup_.clock);
  } catch (const std::exception& error) {
    throw InstallError::copyFailed(setup_.runningProgram.parent_path().string(), destination, error.what());
  }
  quitRunningInstancesAndWait(kQuitPatience);
  copyIntoInstallFolder();
  registerInstalled();
  enableSource(kParentLabel);
  enableSource(kModeLabel);
  const IBusRegistrationState state = registrationState();
  // A missing registration is an error, but a source not yet enabled is not: the report carries
  // the flags, and the command line waits for them.
  if (!state.registered) throw InstallError::notRegistered();
  return {destination, state.line(), state.parentEnabled, state.modeEnabled};
}

int InputSourceInstaller::runInstallToUserCLI() const {
  InstallReport report;
  try {
    report = installToUser();
  } catch (const InstallError& error) {
    say(Stream::err, "Brevanto: install failed — " + error.errorDescription());
    return 1;
  } catch (const std::exception& error) {
    say(Stream::err, std::string("Brevanto: install failed — ") + error.what());
    return 1;
  }
  say(Stream::out, "Brevanto: installed → " + report.installedPath);
  const auto start = setup_.clock->now();
  bool enabled = false;
  // Only reads the state again, without repeating the enabling. The check comes before the sleep,
  // so if the calls take no time the reads fall at 0, 1 and so on to 10 seconds, eleven in all.
  for (bool firstPass = true;; firstPass = false) {
    const IBusRegistrationState state = registrationState();
    enabled = state.parentEnabled && state.modeEnabled;
    if (enabled || setup_.clock->now() - start >= kEnablePatience) break;
    if (firstPass) say(Stream::out, "Brevanto: 等待 IBus 确认启用——本进程会一直等，不要退出");
    setup_.clock->sleepFor(kEnablePoll, {});
  }
  // This line comes from a new read, while the exit status follows the last read in the loop.
  say(Stream::out, registrationState().line());
  if (enabled) return 0;
  say(Stream::err, "Brevanto: " + std::to_string(kEnablePatience.count()) +
                       " 秒内未获 IBus 启用确认——重新运行 --install-to-user 会再试一次。");
  return 1;
}

// Returns 0 when registered and fully enabled, 1 when IBus does not answer or does not list the
// engine, 2 when either part is not enabled, and 3 when the engine cannot start. A start failure
// is tested first, so 3 wins over 2.
int InputSourceInstaller::verify() const {
  // Asks the service directly, because registrationState() turns a silent daemon into an all-false
  // state and the two cases need different messages.
  const std::optional<IBusRegistrationState> state = setup_.sources->registrationState();
  if (!state) {
    say(Stream::err, "Brevanto: cannot connect to IBus (is ibus-daemon running?)");
    return 1;
  }
  if (!state->registered) {
    say(Stream::err, std::string("Brevanto: NOT registered — ") + kIBusEngineName +
                         " absent from the engines ibus-daemon lists");
    return 1;
  }
  say(Stream::out, state->line());
  // Registered and enabled is not enough when the engine cannot start; a
  // failure whose cause is gone leaves an engine nobody starts again.
  const bool failedBefore = EngineStartFailure::last().has_value();
  if (const std::optional<std::string> failure = EngineStartFailure::current(true)) {
    say(Stream::err, "Brevanto: the engine could not start — " + *failure);
    return 3;
  }
  // The hint needs both a recorded failure and no other engine running. It leaves the exit status
  // to the enabled flags.
  if (failedBefore && setup_.processes.otherRunningEngines().empty()) {
    say(Stream::err, std::string("Brevanto: the engine's last start failed, and that is mended now: ") +
                         EngineStartFailure::restartCommand + " starts it again");
  }
  return state->parentEnabled && state->modeEnabled ? 0 : 2;
}

}  // namespace brevanto
