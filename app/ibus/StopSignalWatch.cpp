#include "app/ibus/StopSignalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <optional>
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

// Waits for a byte on `fd` until `stopFd` is readable or `within` has
// passed (none: no limit); -1 without one. No time-out of its own: an idle
// engine makes no wake-ups here.
int readSignal(int fd, int stopFd, std::optional<std::chrono::milliseconds> within) {
  const auto end = std::chrono::steady_clock::now() + within.value_or(std::chrono::milliseconds(0));
  while (true) {
    int timeout = -1;
    if (within) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      timeout = static_cast<int>(left.count());
    }
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    if ((watched[1].revents & POLLIN) != 0) return -1;
    unsigned char number = 0;
    if (::read(fd, &number, 1) == 1) return number;
  }
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::function<void()> quit, std::chrono::milliseconds grace)
    : quit_(std::move(quit)), grace_(grace) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) {
    const int error = errno;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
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
  ::close(stop_);
}

void StopSignalWatch::loopEnded() {
  std::lock_guard lock(mutex_);
  quit_ = nullptr;
}

void StopSignalWatch::watch(std::stop_token token) {
  // The task's stop (the destructor) wakes the waits below.
  const std::stop_callback onStop(token, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
  });
  const int signal = readSignal(pipe_[0], stop_, std::nullopt);
  if (signal < 0) return;
  BrevantoLog::session().notice("stop signal %d: quitting", signal);
  {
    std::lock_guard lock(mutex_);
    if (quit_) quit_();
  }
  // A second signal, or the grace running out while the loop is still busy.
  if (readSignal(pipe_[0], stop_, grace_) < 0 && token.stop_requested()) return;
  BrevantoLog::session().error("stop signal %d: the engine did not end within %ld ms; ending now", signal,
                               static_cast<long>(grace_.count()));
  ::_exit(128 + signal);
}

}  // namespace brevanto
