/*
 * acquire() queues a waiter under lock_ and blocks on it outside, while release() takes the oldest
 * off under lock_ and resumes it once unlocked.
 */
#include "platform/runtime/SerialChannelGate.h"

#include <stdexcept>

namespace brevanto::runtime {

void SerialChannelGate::acquire() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard guard(lock_);
    if (!isHeld_) {
      isHeld_ = true;
      return;
    }
    waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
  }
  waiter->wait();
}

void SerialChannelGate::release() {
  // This reference keeps the waiter alive until resume() returns, even when the woken acquire()
  // has already dropped its own.
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard guard(lock_);
    if (!isHeld_) throw std::logic_error("SerialChannelGate released while free");
    if (!waiters_.empty()) {
      // isHeld_ stays true: the gate goes to this waiter.
      next = std::move(waiters_.front());
      waiters_.pop_front();
    } else {
      isHeld_ = false;
    }
  }
  if (next) next->resume();
}

bool SerialChannelGate::isHeld() const {
  std::lock_guard guard(lock_);
  return isHeld_;
}

std::size_t SerialChannelGate::waiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

void SerialChannelGate::Waiter::resume() {
  std::lock_guard guard(mutex);
  // The flag makes a resume that comes before wait() count: wait() then returns without blocking.
  resumed = true;
  resumedChanged.notify_one();
}

void SerialChannelGate::Waiter::wait() {
  std::unique_lock guard(mutex);
  resumedChanged.wait(guard, [this] { return resumed; });
}

}  // namespace brevanto::runtime
