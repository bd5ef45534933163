#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ibus/EngineProcessRegistry.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// A child that enrols in `folder`, tells the parent over a pipe and then
// waits to be signalled.
pid_t startEnrolledChild(const std::filesystem::path& folder, bool ignoreTerminate) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignoreTerminate) ::signal(SIGTERM, SIG_IGN);
    const EngineProcessRegistry::Enrolment enrolment = EngineProcessRegistry(folder).enrol();
    const char byte = enrolment.isHeld() ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return byte == '1' ? pid : -1;
}

TEST(EngineProcessRegistry, ListsRunningEnginesButNeitherItselfNorStalePidFiles) {
  const testing::TempDir dir;
  const EngineProcessRegistry registry(dir.path() / "engines");
  EXPECT_TRUE(registry.otherRunningEngines().empty()) << "no folder yet";

  const EngineProcessRegistry::Enrolment own = registry.enrol();
  ASSERT_TRUE(own.isHeld());
  EXPECT_TRUE(registry.otherRunningEngines().empty()) << "the calling process is left out";

  // A pid file nobody holds, naming a process that runs (this one's parent).
  const std::filesystem::path stale =
      dir.path() / "engines" / (std::to_string(::getppid()) + ".pid");
  std::ofstream(stale) << "";
  const pid_t child = startEnrolledChild(dir.path() / "engines", false);
  ASSERT_GT(child, 0);
  EXPECT_EQ(registry.otherRunningEngines(), std::vector<pid_t>{child});
  EXPECT_FALSE(std::filesystem::exists(stale)) << "a stale pid file is removed on the way";

  EXPECT_EQ(registry.quitOtherRunningEngines(), std::vector<pid_t>{child});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // Killed, it left its file, which no longer counts.
  EXPECT_TRUE(registry.otherRunningEngines().empty());
}

// A locked pid file is only a claim: the process it names is signalled
// only when it is this user's and runs the engine's program.
TEST(EngineProcessRegistry, SignalsOnlyTheEnginesWhateverThePidFilesClaim) {
  const testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "engines";
  const EngineProcessRegistry registry(folder);
  const EngineProcessRegistry::Enrolment own = registry.enrol();
  ASSERT_TRUE(own.isHeld());

  const pid_t other = ::fork();
  if (other == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  // Planted for a process that is no engine, and held, as an engine holds its own.
  const int planted = ::open((folder / (std::to_string(other) + ".pid")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(::flock(planted, LOCK_EX | LOCK_NB), 0);

  const pid_t engine = startEnrolledChild(folder, false);
  ASSERT_GT(engine, 0);
  const std::filesystem::path program = "/proc/" + std::to_string(other) + "/exe";
  for (int wait = 0; wait < 500 && std::filesystem::read_symlink(program).filename() != "sleep"; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(std::filesystem::read_symlink(program).filename(), "sleep") << "the child never ran sleep";
  EXPECT_EQ(registry.otherRunningEngines(), std::vector<pid_t>{engine});
  EXPECT_EQ(registry.quitOtherRunningEngines(), std::vector<pid_t>{engine});
  int status = 0;
  ASSERT_EQ(::waitpid(engine, &status, 0), engine);
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the sleep was signalled";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
  ::close(planted);
}

// A copy of another program under this program's own name, holding a locked
// pid file as an engine does, is not this program: it is never signalled.
TEST(EngineProcessRegistry, ARenamedCopyOfAnotherProgramIsNeverSignalled) {
  const testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "engines";
  const EngineProcessRegistry registry(folder);
  const EngineProcessRegistry::Enrolment own = registry.enrol();
  ASSERT_TRUE(own.isHeld());
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path impostor = dir.path() / "bin" / self.filename();
  std::filesystem::create_directories(impostor.parent_path());
  std::filesystem::copy_file("/bin/sleep", impostor);
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    // The lock is taken before the exec and kept across it.
    const int fd = ::open((folder / (std::to_string(::getpid()) + ".pid")).c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(126);
    (void)!::write(ready[1], "1", 1);
    ::execl(impostor.c_str(), impostor.filename().c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::filesystem::path program = "/proc/" + std::to_string(other) + "/exe";
  for (int wait = 0; wait < 500 && std::filesystem::read_symlink(program) != impostor; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(std::filesystem::read_symlink(program), impostor) << "the child never ran the copy";
  EXPECT_TRUE(registry.otherRunningEngines().empty());
  EXPECT_TRUE(registry.quitOtherRunningEngines().empty());
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the renamed copy was signalled";
  // Named as the installed copy of this program, the very file counts.
  EXPECT_EQ(EngineProcessRegistry(folder, {impostor}).otherRunningEngines(), std::vector<pid_t>{other});
  EXPECT_TRUE(EngineProcessRegistry(folder, {dir.path() / "elsewhere"}).otherRunningEngines().empty());
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

// What is not this user's own stale pid file in a folder of its own stays
// where it is, and a linked folder is never read through.
TEST(EngineProcessRegistry, RemovesOnlyItsOwnStalePidFilesAndNeverFollowsALinkedFolder) {
  const testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "engines";
  ASSERT_TRUE(EngineProcessRegistry(folder).enrol().isHeld());  // makes the folder, 0700
  const std::filesystem::path elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::ofstream(elsewhere / "target") << "keep";

  ASSERT_EQ(::mkfifo((folder / "101.pid").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "102.pid");
  std::filesystem::create_symlink(elsewhere / "target", folder / "103.pid");
  std::vector<std::filesystem::path> kept = {folder / "101.pid", folder / "102.pid", folder / "103.pid",
                                             elsewhere / "target"};
  if (::geteuid() == 0) {
    std::ofstream(folder / "104.pid") << "";
    ASSERT_EQ(::chown((folder / "104.pid").c_str(), 65534, 65534), 0);
    kept.push_back(folder / "104.pid");
  }
  std::ofstream(folder / "105.pid") << "";
  EXPECT_TRUE(EngineProcessRegistry(folder).otherRunningEngines().empty());
  for (const std::filesystem::path& path : kept) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "105.pid")) << "its own stale file is removed";

  // The engines folder a link to another folder: nothing is read, removed
  // or enrolled through it.
  std::ofstream(elsewhere / "12345.pid") << "";
  std::filesystem::create_symlink(elsewhere, dir.path() / "linked");
  const EngineProcessRegistry linked(dir.path() / "linked");
  EXPECT_TRUE(linked.otherRunningEngines().empty());
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "12345.pid"));
  EXPECT_FALSE(linked.enrol().isHeld());

  // A folder others may write is no folder of ours.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::all);
  EXPECT_TRUE(EngineProcessRegistry(elsewhere).otherRunningEngines().empty());
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "12345.pid"));
}

TEST(EngineProcessRegistry, AnEnrolmentRemovesItsFileWhenItEnds) {
  const testing::TempDir dir;
  const EngineProcessRegistry registry(dir.path() / "engines");
  {
    const EngineProcessRegistry::Enrolment enrolment = registry.enrol();
    ASSERT_TRUE(enrolment.isHeld());
    EXPECT_TRUE(
        std::filesystem::exists(dir.path() / "engines" / (std::to_string(::getpid()) + ".pid")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "engines"));
  EXPECT_EQ(testing::fileMode(dir.path() / "engines"), 0700u);
}

}  // namespace
}  // namespace brevanto
