/*
 * Forks a dbus-daemon with its stdout on a pipe and blocks until the daemon's address line arrives
 * there. A failure on the way leaves the address empty and sets problem_. The destructor
 * terminates and reaps the child, even one that printed no address.
 */
#include "tests/support/PrivateSessionBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevanto::testing {

PrivateSessionBus::PrivateSessionBus() {
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    problem_ = std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // If the parent kept its write end open, a child that died would not show up as end of file.
  close(fds[1]);
  // The daemon prints its address as one line once it listens.
  std::string line;
  pollfd readable{fds[0], POLLIN, 0};
  // The 5000 ms limit applies to each wait, not to the whole line.
  while (line.find('\n') == std::string::npos && poll(&readable, 1, 5000) > 0) {
    char buffer[256];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  const std::size_t end = line.find('\n');
  if (end == std::string::npos || end == 0) {
    problem_ = "dbus-daemon printed no address";
    return;
  }
  address_ = line.substr(0, end);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace brevanto::testing
