#include "app/terminal/RawTerminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brevanto::terminal {
namespace {

// Shared with the signal handlers, so plain globals touched only with
// async-signal-safe calls.
struct termios gSaved;
struct termios gRaw;
volatile sig_atomic_t gActive = 0;
volatile sig_atomic_t gJobControl = 0;
int gWakePipe[2] = {-1, -1};

constexpr char kEnter[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

void enterMode() {
  tcsetattr(STDIN_FILENO, TCSADRAIN, &gRaw);
  writeAll(STDOUT_FILENO, kEnter, sizeof kEnter - 1);
}

void leaveMode() {
  writeAll(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &gSaved);
}

void notify(char byte) {
  if (gWakePipe[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(gWakePipe[1], &byte, 1);
    errno = saved;
  }
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void onEnd(int signal) {
  if (gActive) leaveMode();
  setHandler(signal, SIG_DFL);
  raise(signal);  // delivered with its own action once the handler returns
}

// Whether a stop can be undone: some process of our session outside our
// process group, a job-control shell, is the parent of our group. Without
// one the group is orphaned (a pane's program that tmux starts directly, say)
// and the kernel drops SIGTSTP, so leaving raw mode for it would strand the
// screen in line mode with the program still running. Follows our ancestors
// while they are in our group (`make run` runs us below make).
bool hasJobControl() {
  pid_t pid = getpid();
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // pid (comm) state ppid pgrp session ...; comm may hold spaces and ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (!rest || parent <= 0) return false;
    const pid_t parentGroup = getpgid(parent);
    if (parentGroup != group) return getsid(parent) == session;
    pid = parent;
  }
  return false;
}

void onStop(int signal) {
  if (!gJobControl) return;  // nobody could continue us: ignore it
  if (gActive) leaveMode();
  setHandler(signal, SIG_DFL);
  raise(signal);
}

void onContinue(int) {
  setHandler(SIGTSTP, onStop);
  if (gActive) {
    enterMode();
    notify('c');
  }
}

void onResize(int) { notify('w'); }

}  // namespace

RawTerminal::RawTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw std::runtime_error("standard input and output must be a terminal");
  }
  if (tcgetattr(STDIN_FILENO, &gSaved) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal mode: ") + std::strerror(errno));
  }
  if (pipe(gWakePipe) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  for (const int fd : gWakePipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  gRaw = gSaved;
  gRaw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  gRaw.c_cflag |= CS8;
  gRaw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  gRaw.c_cc[VMIN] = 1;
  gRaw.c_cc[VTIME] = 0;

  // A shell without job control starts us with SIGTSTP ignored.
  struct sigaction stopAction {};
  sigaction(SIGTSTP, nullptr, &stopAction);
  gJobControl = stopAction.sa_handler != SIG_IGN && hasJobControl() ? 1 : 0;

  for (const int signal : kEndingSignals) setHandler(signal, onEnd);
  setHandler(SIGTSTP, gJobControl ? onStop : SIG_IGN);
  setHandler(SIGCONT, onContinue);
  setHandler(SIGWINCH, onResize);
  enterMode();
  gActive = 1;
}

RawTerminal::~RawTerminal() {
  gActive = 0;
  leaveMode();
  for (const int signal : kEndingSignals) setHandler(signal, SIG_DFL);
  setHandler(SIGTSTP, SIG_DFL);
  setHandler(SIGCONT, SIG_DFL);
  setHandler(SIGWINCH, SIG_DFL);
  for (int& fd : gWakePipe) {
    close(fd);
    fd = -1;
  }
}

std::pair<int, int> RawTerminal::size() const {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

int RawTerminal::wakeFd() const noexcept { return gWakePipe[0]; }

void RawTerminal::wake(char byte) const { notify(byte); }

void RawTerminal::write(const std::string& bytes) const {
  writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool RawTerminal::suspend() const {
  if (!gJobControl) return false;
  raise(SIGTSTP);
  return true;
}

}  // namespace brevanto::terminal
