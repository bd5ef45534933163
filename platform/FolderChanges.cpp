#include "platform/FolderChanges.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <thread>

namespace brevanto::platform {
namespace {

// A file created empty and then filled shows as its close, not its
// creation, so a half-written file never wakes the caller.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF;

}  // namespace

FolderChanges::FolderChanges(std::vector<std::filesystem::path> folders)
    : folders_(std::move(folders)),
      watches_(folders_.size(), -1),
      parentWatches_(folders_.size(), -1),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  watchMissing();
}

FolderChanges::~FolderChanges() {
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

bool FolderChanges::watchMissing() {
  if (inotify_ < 0) return false;
  // One folder may be another's parent: its watch then serves both, so
  // masks are added to, and a parent's watch is kept while a folder uses it.
  const auto inUse = [this](int watch) {
    return std::find(watches_.begin(), watches_.end(), watch) != watches_.end();
  };
  bool arrived = false;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (watches_[i] >= 0) continue;
    watches_[i] = ::inotify_add_watch(inotify_, folders_[i].c_str(), kEvents | IN_ONLYDIR | IN_MASK_ADD);
    if (watches_[i] >= 0) {
      // What was written before the watch began is for the caller to see.
      if (parentWatches_[i] >= 0) {
        if (!inUse(parentWatches_[i])) ::inotify_rm_watch(inotify_, parentWatches_[i]);
        parentWatches_[i] = -1;
        arrived = true;
      }
    } else if (parentWatches_[i] < 0) {
      parentWatches_[i] = ::inotify_add_watch(inotify_, folders_[i].parent_path().c_str(),
                                              IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
    }
  }
  return arrived;
}

bool FolderChanges::drain() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  while (true) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    any = true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The folder went away: it is looked for again at the next wait.
      if ((event->mask & IN_IGNORED) != 0) {
        for (int& watch : watches_) {
          if (watch == event->wd) watch = -1;
        }
        for (int& watch : parentWatches_) {
          if (watch == event->wd) watch = -1;
        }
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return any;
}

void FolderChanges::wake() {
  woken_ = true;
  const std::uint64_t one = 1;
  if (wake_ >= 0) static_cast<void>(::write(wake_, &one, sizeof one));
}

FolderChanges::Wake FolderChanges::waitFor(std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
  if (stop.stop_requested()) return Wake::stopped;
  if (watchMissing()) return Wake::changed;
  const std::stop_callback onStop(stop, [this] {
    const std::uint64_t one = 1;
    if (wake_ >= 0) static_cast<void>(::write(wake_, &one, sizeof one));
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  while (true) {
    if (stop.stop_requested()) return Wake::stopped;
    if (woken_.exchange(false)) {
      std::uint64_t count = 0;
      if (wake_ >= 0) static_cast<void>(::read(wake_, &count, sizeof count));
      return Wake::woken;
    }
    int wait = -1;
    if (timeout) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Wake::timedOut;
      wait = static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
    }
    if (inotify_ < 0 || wake_ < 0) {
      // No descriptors: a plain sleep that still ends at a stop or a wake.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? 50 : std::min(wait, 50)));
      continue;
    }
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return Wake::timedOut;
    if (ready <= 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      // A stop or a wake: told apart at the top of the loop.
      if (stop.stop_requested()) return Wake::stopped;
      if (!woken_.load()) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_, &count, sizeof count));
      }
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0 && drain()) {
      watchMissing();
      return Wake::changed;
    }
  }
}

}  // namespace brevanto::platform
