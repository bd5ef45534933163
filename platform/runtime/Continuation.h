#pragma once

// A one-shot hand-off of a value from one thread to a waiting one: the
// resume handle of a suspended caller. Copies share the same slot, so the
// resuming side may keep a copy after the waiter has given up.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "platform/runtime/Task.h"

namespace brevanto::runtime {

template <class T>
class Continuation {
 public:
  Continuation() : state_(std::make_shared<State>()) {}

  // Any thread, exactly once: a second resume throws std::logic_error.
  void resume(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->resumed) throw std::logic_error("Continuation resumed twice");
    state_->resumed = true;
    state_->value.emplace(std::move(value));
    state_->changed.notify_all();
  }

  bool isResumed() const {
    std::lock_guard lock(state_->mutex);
    return state_->resumed;
  }

  // Blocks until resumed and takes the value; nothing when `stop` is
  // requested first. One waiter.
  std::optional<T> wait(std::stop_token stop = currentStopToken()) const {
    std::stop_callback onStop(stop, [state = state_] {
      std::lock_guard lock(state->mutex);
      state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->resumed || stop.stop_requested(); });
    if (!state_->resumed) return std::nullopt;
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool resumed = false;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace brevanto::runtime
