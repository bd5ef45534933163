/*
 * Spawns the engine program as a child, waits for it to end and decides from its wait status
 * whether to spawn it again. The restart loop and the signal handler share two atomics: the
 * child's pid, zero while none is known, and the last stop signal. A stop is passed to the child
 * as SIGTERM, and the loop then returns 0 instead of restarting. Two environment variables tell
 * the child that it is supervised and whether it follows an earlier one.
 */
#include "app/ibus/EngineSupervisor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/ibus/EngineStartFailure.h"
#include "core/diagnostics/BrevantoLog.h"

extern char** environ;

namespace brevanto {
namespace {

std::atomic<pid_t> gChild{0};
std::atomic<int> gStopSignal{0};

// Stores the signal before it reads the pid, while `run` stores the pid before it reads the
// signal. Whichever side comes second sees the other's value, so a stop that arrives around the
// spawn still reaches the child.
void onStop(int signal) {
  gStopSignal = signal;
  const pid_t child = gChild.load();
  if (child > 0) ::kill(child, SIGTERM);
}

pid_t start(const std::string& program, bool restarted) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Inherited copies are dropped so that neither variable appears twice and a first start
    // carries no restarted mark.
    if (text.starts_with(std::string(EngineSupervisor::supervisedVariable) + "=") ||
        text.starts_with(std::string(EngineSupervisor::restartedVariable) + "=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back(std::string(EngineSupervisor::supervisedVariable) + "=1");
  if (restarted) environment.push_back(std::string(EngineSupervisor::restartedVariable) + "=1");
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so they are taken only once that vector
  // has stopped growing; a later push_back could move the strings.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::string verb = "--ibus";
  char* argv[] = {path.data(), verb.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return child;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int EngineSupervisor::run(const std::string& program) {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);

  int quickExits = 0;
  bool restarted = false;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = start(program, restarted);
    if (child <= 0) {
      BrevantoLog::session().error("the engine could not start: %{public}s cannot be run (%{public}s)",
                                   program.c_str(), std::strerror(errno));
      return 1;
    }
    gChild = child;
    // A stop that came before the child was known reaches it now.
    if (gStopSignal != 0) ::kill(child, SIGTERM);
    int status = 0;
    // The handlers are installed without SA_RESTART, so a stop signal can interrupt the wait. It
    // is taken up again because the child must still be reaped after the forwarded SIGTERM.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A reaped pid can be given to another process, which a later stop would then signal.
    gChild = 0;
    if (gStopSignal != 0) return 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == daemonGoneStatus) return 0;
    // A failed start or a crash soon after it counts; an engine that was
    // stopped or killed on purpose does not.
    const bool onPurpose = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                           (WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGTERM ||
                                                    WTERMSIG(status) == SIGINT));
    const bool quick = !onPurpose && std::chrono::steady_clock::now() - started < quickExitWindow;
    // Only quick ends in a row add up. Crashes after 2 s and 3 s give 1 and 2, with pauses of 300
    // ms and 600 ms; a third quick one reaches the limit and gets no pause, while a crash after 40
    // s sets the count back to 0.
    quickExits = quick ? quickExits + 1 : 0;
    if (quickExits >= quickExitLimit) {
      BrevantoLog::session().error("the engine ended %d times within %ld s of its start (last: %{public}s); "
                                   "not started again",
                                   quickExits, static_cast<long>(quickExitWindow.count()), describe(status).c_str());
      EngineStartFailure::notify(EngineStartFailure::last().value_or("the engine ended (" + describe(status) + ")"));
      return 1;
    }
    BrevantoLog::session().notice("the engine ended (%{public}s); started again", describe(status).c_str());
    // A little more time after each quick end.
    std::this_thread::sleep_for(std::chrono::milliseconds(quick ? 300 * quickExits : 0));
    if (gStopSignal != 0) return 0;
    restarted = true;
  }
}

}  // namespace brevanto
