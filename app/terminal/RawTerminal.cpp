#include "app/terminal/RawTerminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brevanto::terminal {
namespace {

// Shared with the signal handlers, so plain globals touched only with
// async-signal-safe calls.
struct termios gSaved;
struct termios gRaw;
volatile sig_atomic_t gActive = 0;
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

void onStop(int signal) {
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

  for (const int signal : kEndingSignals) setHandler(signal, onEnd);
  setHandler(SIGTSTP, onStop);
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

void RawTerminal::suspend() const { raise(SIGTSTP); }

}  // namespace brevanto::terminal
