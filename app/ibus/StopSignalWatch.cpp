#include "app/ibus/StopSignalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <system_error>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
std::atomic<int> signalPipe{-1};

void onStopSignal(int signal) {
  const int fd = signalPipe.load();
  if (fd < 0) return;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Async-signal-safe; a full pipe already holds a stop.
  [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
}

// Waits for a byte on `fd` while `token` has not stopped; -1 without one.
int readSignal(int fd, const std::stop_token& token, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!token.stop_requested() && std::chrono::steady_clock::now() < end) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 100) > 0) {
      unsigned char number = 0;
      if (::read(fd, &number, 1) == 1) return number;
    }
  }
  return -1;
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> quit, std::chrono::milliseconds grace)
    : quit_(std::move(quit)), grace_(grace) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  signalPipe = pipe_[1];
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
  task_ = runtime::spawn([this](std::stop_token token) { watch(std::move(token)); });
}

StopSignalWatch::~StopSignalWatch() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
  signalPipe = -1;
  task_ = {};  // stops and joins
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void StopSignalWatch::loopEnded() {
  std::lock_guard lock(mutex_);
  quit_ = nullptr;
}

void StopSignalWatch::watch(std::stop_token token) {
  int signal = -1;
  while (signal < 0 && !token.stop_requested()) signal = readSignal(pipe_[0], token, std::chrono::hours(1));
  if (signal < 0) return;
  BrevantoLog::session().notice("stop signal %d: quitting", signal);
  {
    std::lock_guard lock(mutex_);
    if (quit_) quit_();
  }
  // A second signal, or the grace running out while the loop is still busy.
  if (readSignal(pipe_[0], token, grace_) < 0 && token.stop_requested()) return;
  BrevantoLog::session().error("stop signal %d: the engine did not end within %ld ms; ending now", signal,
                               static_cast<long>(grace_.count()));
  ::_exit(128 + signal);
}

}  // namespace brevanto
