/*
 * Queues jobs under one mutex and runs them one by one on the thread that drives the loop. Posting
 * fills ready_ or delayed_ and wakes the driver; each turn moves due delayed jobs into ready_,
 * then runs the front one with the mutex released, so a job may itself post or stop the loop. When
 * nothing is ready, the driver sleeps on the clock or on workArrived_.
 */
#include "platform/runtime/MainLoop.h"

namespace brevanto::runtime {

MainLoop::MainLoop(const Clock& clock) : clock_(clock), loopThread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() = default;

void MainLoop::post(Job job) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(job));
  wakeLocked();
}

void MainLoop::postAfter(Clock::Duration delay, Job job) {
  const Clock::Instant deadline = clock_.now() + delay;
  std::lock_guard lock(mutex_);
  delayed_.emplace(deadline, std::move(job));
  wakeLocked();
}

void MainLoop::stop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  wakeLocked();
}

void MainLoop::setWakeUp(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

bool MainLoop::hasReadyWork() const {
  std::lock_guard lock(mutex_);
  return !ready_.empty() || (!delayed_.empty() && delayed_.begin()->first <= clock_.now());
}

std::optional<Clock::Instant> MainLoop::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (delayed_.empty()) return std::nullopt;
  return delayed_.begin()->first;
}

bool MainLoop::isOnLoopThread() const noexcept {
  return loopThread_.load() == std::this_thread::get_id();
}

void MainLoop::run() {
  enterLoopThread();
  std::unique_lock lock(mutex_);
  while (!stopRequested_) {
    if (!runOneLocked(lock)) waitLocked(lock, nullptr);
  }
  stopRequested_ = false;
}

bool MainLoop::runUntil(const std::function<bool()>& done,
                        std::chrono::steady_clock::duration patience) {
  enterLoopThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    const bool finished = done();
    lock.lock();
    if (finished) return true;
    if (stopRequested_) {
      stopRequested_ = false;
      return false;
    }
    if (runOneLocked(lock)) continue;
    // The patience starts afresh at each wait, so it bounds one idle stretch and not the whole
    // call.
    const auto limit = std::chrono::steady_clock::now() + patience;
    if (!waitLocked(lock, &limit)) return false;
  }
}

std::size_t MainLoop::runUntilIdle() {
  enterLoopThread();
  std::unique_lock lock(mutex_);
  std::size_t count = 0;
  while (runOneLocked(lock)) ++count;
  return count;
}

void MainLoop::enterLoopThread() noexcept { loopThread_.store(std::this_thread::get_id()); }

// The driver waits either on the clock or on workArrived_, so both are signalled. The caller holds
// mutex_, which keeps sleeping_ null or pointing at a live stop source.
void MainLoop::wakeLocked() {
  if (wake_) wake_();
  if (sleeping_ != nullptr) sleeping_->request_stop();
  workArrived_.notify_all();
}

void MainLoop::promoteDueLocked() {
  if (delayed_.empty()) return;
  const Clock::Instant now = clock_.now();
  // Due jobs go behind those already in ready_: at time 8, deadlines 5 and 8 both move, 5 first,
  // while 9 stays.
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

bool MainLoop::runOneLocked(std::unique_lock<std::mutex>& lock) {
  promoteDueLocked();
  if (ready_.empty()) return false;
  {
    // The block destroys the job and its captures before the mutex is taken again, so a captured
    // object's destructor may post.
    Job job = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    job();
  }
  lock.lock();
  return true;
}

bool MainLoop::waitLocked(std::unique_lock<std::mutex>& lock,
                          const std::chrono::steady_clock::time_point* limit) {
  auto hasWork = [this] { return !ready_.empty() || !delayed_.empty() || stopRequested_; };
  if (!delayed_.empty()) {
    const Clock::Instant deadline = delayed_.begin()->first;
    std::stop_source wake;
    sleeping_ = &wake;
    lock.unlock();
    clock_.sleepUntil(deadline, wake.get_token());
    lock.lock();
    sleeping_ = nullptr;
    // True whether the deadline came or a post cut the sleep short: the callers loop and look
    // again. `limit` plays no part here.
    return true;
  }
  if (limit == nullptr) {
    workArrived_.wait(lock, hasWork);
    return true;
  }
  return workArrived_.wait_until(lock, *limit, hasWork);
}

}  // namespace brevanto::runtime
