#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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
