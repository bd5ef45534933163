#pragma once

// Time for debounces, time-outs and periodic work. Code that waits takes a
// Clock so that tests can drive time by hand with a ManualClock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

namespace brevanto::runtime {

// Time since boot that keeps running while the machine is suspended
// (CLOCK_BOOTTIME): a time-out or an idle unload counts the time a laptop
// slept, which the monotonic clock leaves out.
struct ContinuousClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ContinuousClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

class Clock {
 public:
  using Duration = ContinuousClock::duration;
  using Instant = ContinuousClock::time_point;

  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  // Blocks until `deadline` or until `stop` is requested, whichever comes
  // first. True when the time came; false when stopped, also when the stop
  // was already requested on entry.
  virtual bool sleepUntil(Instant deadline, std::stop_token stop) const = 0;

  bool sleepFor(Duration duration, std::stop_token stop) const {
    return sleepUntil(now() + duration, std::move(stop));
  }
};

// The system's continuous clock (ContinuousClock).
class SteadyClock final : public Clock {
 public:
  // One instance serves the whole process.
  static const SteadyClock& shared();

  Instant now() const override;
  bool sleepUntil(Instant deadline, std::stop_token stop) const override;
};

// Time that moves only when a test says so. Sleepers wake when advance()
// carries the time past their deadline or when they are stopped.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant{});
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Instant now() const override;
  bool sleepUntil(Instant deadline, std::stop_token stop) const override;

  // Moves the time forward by `duration` (never back: a negative one throws
  // std::invalid_argument) and wakes every sleeper whose deadline has come.
  // The woken sleepers stop counting as sleepers before this returns.
  void advance(Duration duration);
  // Blocks until at least `count` threads sleep on this clock. The patience
  // is real time and only guards a test against hanging: false when it ran
  // out first.
  bool waitForSleepers(std::size_t count, std::chrono::steady_clock::duration patience =
                                              std::chrono::seconds(10)) const;
  std::size_t sleeperCount() const;

 private:
  struct Sleeper {
    Instant deadline;
    bool settled = false;
    bool stopped = false;
  };

  void removeLocked(const Sleeper* sleeper) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Instant now_;
  mutable std::vector<Sleeper*> sleepers_;
};

}  // namespace brevanto::runtime
