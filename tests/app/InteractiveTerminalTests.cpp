// The interactive front end of the built executable on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"

namespace brevanto::terminal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path appPath() {
  if (const char* env = std::getenv("BREVANTO_APP"); env != nullptr && *env != '\0') return env;
  return BREVANTO_APP_PATH;
}

// The executable on its own pseudo-terminal, as the first program of a new
// session: nothing there has job control, as for a program tmux starts.
class PtyRun {
 public:
  explicit PtyRun(const fs::path& dataHome) {
    struct winsize size {};
    size.ws_col = 80;
    size.ws_row = 24;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dataHome / "config").c_str(), 1);
      unsetenv("BREVANTO_LOG_FILE");
      execl(appPath().c_str(), "brevanto", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads the screen until `text` appears; false after `patience`.
  bool waitFor(const std::string& text, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (output_.find(text, seen_) == std::string::npos) {
      if (!readFor(deadline)) return false;
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }
  // The exit status once the process ended by itself, else -1.
  int exitStatus(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        while (readFor(Clock::now() + std::chrono::milliseconds(50))) {
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      readFor(Clock::now() + std::chrono::milliseconds(20));
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool readFor(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char bytes[4096];
    const ssize_t n = read(master_, bytes, sizeof bytes);
    if (n <= 0) return false;
    output_.append(bytes, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
  std::size_t seen_ = 0;
};

TEST(InteractiveTerminalTest, CtrlZWithoutJobControlIsIgnoredAndTheKeysStillWork) {
  const testing::TempDir home;
  PtyRun run(home.path());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Ctrl-C", std::chrono::seconds(20))) << run.output();
  run.type("\x1a");
  ASSERT_TRUE(run.waitFor("Ctrl-Z", std::chrono::seconds(5))) << run.output();
  // Still in raw mode: the keys arrive one by one (in line mode they would
  // wait for a line end) and Ctrl-C is a key, not a signal.
  run.type("nihc ");
  ASSERT_TRUE(run.waitFor("你好", std::chrono::seconds(5))) << run.output();
  run.type("\x03");
  EXPECT_EQ(run.exitStatus(std::chrono::seconds(10)), 0) << run.output();
  // Back on the normal screen, the committed text is printed.
  EXPECT_NE(run.output().find("\x1b[?1049l"), std::string::npos);
  EXPECT_TRUE(run.output().ends_with("你好\r\n")) << run.output();
}

// A count from the user dictionary the running program writes; -1 while
// there is no such row.
std::int64_t countIn(const fs::path& dataHome, const std::string& sql) {
  const fs::path file = dataHome / "org.brevanto.inputmethod.Brevanto" / "userdict.sqlite";
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

// Keys at a person's pace: the learning loop's polls run on the real clock
// between them, and Return followed at once by the next message gives it
// no poll in between.
TEST(InteractiveTerminalTest, ACorrectionSentAndTypedOnAtOnceIsLearned) {
  const testing::TempDir home;
  PtyRun run(home.path());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor("Ctrl-C", std::chrono::seconds(20))) << run.output();
  const auto typeSlowly = [&run](const std::string& keys) {
    for (const char key : keys) {
      run.type(std::string(1, key));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  };
  typeSlowly("womfuiui ");
  ASSERT_TRUE(run.waitFor("我们试试", std::chrono::seconds(5))) << run.output();
  typeSlowly("\x7f\x7fuiui1");
  ASSERT_TRUE(run.waitFor("我们实施", std::chrono::seconds(5))) << run.output();
  typeSlowly("\rhco \r");
  const std::string corrected = "SELECT count FROM correction_pairs WHERE wrong = '试试' AND right = '实施'";
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (countIn(home.path(), corrected) < 1 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(countIn(home.path(), corrected), 1) << run.output();
  run.type("\x03");
  EXPECT_EQ(run.exitStatus(std::chrono::seconds(10)), 0) << run.output();
  EXPECT_EQ(countIn(home.path(), "SELECT count(*) FROM learning_events WHERE kind = 'rejected'"), 0);
}

}  // namespace
}  // namespace brevanto::terminal
