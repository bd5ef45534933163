#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brevanto::runtime::testing {

// A list that several threads append to, with a wait for its length. The
// patience is real time and only keeps a failing test from hanging.
template <class T>
class Recorder {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  bool waitForSize(std::size_t count,
                   std::chrono::steady_clock::duration patience = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return values_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<T> values_;
};

// For states that offer no notification (a gate's queue length): yields the
// thread until `done()` holds.
template <class F>
bool spinUntil(F done, std::chrono::steady_clock::duration patience = std::chrono::seconds(10)) {
  const auto limit = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace brevanto::runtime::testing
