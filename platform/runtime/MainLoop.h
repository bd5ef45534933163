#pragma once

// The main thread's executor: everything the user sees, the sessions and the
// composition root run as jobs on one MainLoop, one job at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/runtime/Clock.h"

namespace brevanto::runtime {

// A move-only `void()` callable: one unit of work for a MainLoop.
class Job {
 public:
  Job() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job> &&
                                              std::is_invocable_r_v<void, std::decay_t<F>&>>>
  Job(F&& fn)  // NOLINT(google-explicit-constructor): lambdas convert implicitly
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(fn))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

// Jobs posted from any thread run in the order they were posted; delayed
// jobs join the queue when their time has come on the loop's clock (in
// deadline order, equal deadlines in posting order). The loop thread is the
// thread that last entered run(), runUntil() or runUntilIdle(), and before
// that the thread that created the loop. Only one thread drives a loop at a
// time. A job that throws ends the call that ran it with that exception.
// The loop must outlive everything that may still post to it.
class MainLoop {
 public:
  explicit MainLoop(const Clock& clock = SteadyClock::shared());
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  const Clock& clock() const noexcept { return clock_; }

  // Any thread.
  void post(Job job);
  // Runs `job` once `delay` has passed on the loop's clock, counted from now.
  void postAfter(Clock::Duration delay, Job job);
  // Makes run() (the current one, or else the next) return after the job in
  // hand; jobs not yet run stay queued.
  void stop();
  bool isOnLoopThread() const noexcept;

  // For a loop driven from another event loop (the engine's GLib main
  // loop): `wake` is called, on the posting thread and with the loop's lock
  // held (so it must only signal), whenever a job is posted, delayed work is
  // added or stop() is asked for. Set it before other threads post.
  void setWakeUp(std::function<void()> wake);
  // Whether a job is ready to run now (delayed jobs that are due count),
  // and when the earliest delayed job is due, if there is one.
  bool hasReadyWork() const;
  std::optional<Clock::Instant> nextDeadline() const;

  // Runs jobs until stop(), waiting for work when there is none. With delayed
  // work pending it sleeps on the clock, so it counts as a ManualClock sleeper.
  void run();
  // Runs jobs, waiting for more, until `done()` holds (checked before every
  // job, on the loop thread). False when stop() was called, or when nothing
  // was queued or delayed for `patience` of real time (a guard for tests).
  bool runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration patience = std::chrono::seconds(10));
  // Runs everything that is ready, including delayed work that is due on the
  // clock and jobs posted meanwhile, until nothing ready is left; never waits.
  // Returns the number of jobs run.
  std::size_t runUntilIdle();

 private:
  void enterLoopThread() noexcept;
  void wakeLocked();
  void promoteDueLocked();
  // Runs the next ready job with the lock released; false when none is ready.
  bool runOneLocked(std::unique_lock<std::mutex>& lock);
  // Waits for work. With a real-time limit, false when it ran out.
  bool waitLocked(std::unique_lock<std::mutex>& lock,
                  const std::chrono::steady_clock::time_point* limit);

  const Clock& clock_;
  std::atomic<std::thread::id> loopThread_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::condition_variable workArrived_;
  std::deque<Job> ready_;
  std::multimap<Clock::Instant, Job> delayed_;
  bool stopRequested_ = false;
  // Set while the loop sleeps on its clock; posting stops it to wake the loop.
  std::stop_source* sleeping_ = nullptr;
};

}  // namespace brevanto::runtime
