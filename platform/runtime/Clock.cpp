#include "platform/runtime/Clock.h"

#include <time.h>

#include <algorithm>
#include <stdexcept>

namespace brevanto::runtime {

const SteadyClock& SteadyClock::shared() {
  static const SteadyClock clock;
  return clock;
}

namespace {

// A condition variable waits on the monotonic clock, which stands still
// during a suspend; waiting in slices lets a sleeper see the continuous
// clock pass its deadline at most this late after a resume.
constexpr Clock::Duration kLongestWait = std::chrono::seconds(1);

}  // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Clock::Instant SteadyClock::now() const { return ContinuousClock::now(); }

bool SteadyClock::sleepUntil(Instant deadline, std::stop_token stop) const {
  if (stop.stop_requested()) return false;
  std::mutex mutex;
  std::condition_variable woken;
  bool stopped = false;
  // Notifying under the mutex keeps the waiter (and these locals) alive until
  // the callback is done with them.
  std::stop_callback onStop(stop, [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  for (Instant now = ContinuousClock::now(); !stopped && now < deadline; now = ContinuousClock::now()) {
    woken.wait_for(lock, std::min<Duration>(deadline - now, kLongestWait), [&] { return stopped; });
  }
  return !stopped;
}

ManualClock::ManualClock(Instant start) : now_(start) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleepUntil(Instant deadline, std::stop_token stop) const {
  Sleeper self{deadline};
  // Registered before the sleeper is counted, so that a stop requested after
  // it counts settles it within request_stop() itself. A stop requested
  // before runs the callback right here, which is why the mutex is not held.
  std::stop_callback onStop(stop, [this, &self] {
    std::lock_guard lock(mutex_);
    if (!self.settled) {
      self.settled = true;
      self.stopped = true;
      removeLocked(&self);
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  if (self.settled) return false;
  if (now_ >= deadline) return true;
  sleepers_.push_back(&self);
  changed_.notify_all();
  changed_.wait(lock, [&] { return self.settled; });
  return !self.stopped;
}

void ManualClock::advance(Duration duration) {
  if (duration < Duration::zero()) {
    throw std::invalid_argument("ManualClock::advance: time never goes back");
  }
  std::lock_guard lock(mutex_);
  now_ += duration;
  std::erase_if(sleepers_, [this](Sleeper* sleeper) {
    if (sleeper->deadline > now_) return false;
    sleeper->settled = true;
    return true;
  });
  changed_.notify_all();
}

bool ManualClock::waitForSleepers(std::size_t count,
                                  std::chrono::steady_clock::duration patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return sleepers_.size() >= count; });
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualClock::removeLocked(const Sleeper* sleeper) const {
  std::erase(sleepers_, sleeper);
}

}  // namespace brevanto::runtime
