#pragma once

// Tasks: each runs a function on a thread of its own with a stop token for
// cooperative cancellation. A thread per task (no pool) because a waiting
// task blocks its thread: waiters on a gate, the two sides of a time-out race
// and chained calls would exhaust a fixed pool and deadlock it.
//
// A Task handle is move-only. Dropping it (or assigning over it) cancels the
// task and waits for it to end, so no task outlives what it uses; a task that
// drops its own handle leaves its thread to finish on its own. Every wait inside a task therefore
// has to watch its stop token.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace brevanto::runtime {

// The stop token of the task running on this thread; outside a task, a token
// that never stops.
std::stop_token currentStopToken();

namespace detail {

class TaskCore {
 public:
  std::stop_source& stopSource() noexcept { return stopSource_; }
  void markFinished();
  bool isFinished() const;

  std::exception_ptr error;

 private:
  std::stop_source stopSource_;
  mutable std::mutex mutex_;
  bool finished_ = false;
};

template <class T>
struct TaskState : TaskCore {
  std::optional<T> value;
};

template <>
struct TaskState<void> : TaskCore {};

// Makes `token` this thread's current stop token while it lives.
class CurrentTaskScope {
 public:
  explicit CurrentTaskScope(std::stop_token token);
  ~CurrentTaskScope();
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  std::stop_token previous_;
};

// Task bodies take a stop token or nothing.
template <class F>
decltype(auto) invokeTask(F& fn, std::stop_token token) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return std::invoke(fn, std::move(token));
  } else {
    static_assert(std::is_invocable_v<F&>, "a task body takes a std::stop_token or nothing");
    return std::invoke(fn);
  }
}

template <class F>
using TaskResultT =
    std::remove_cvref_t<decltype(invokeTask(std::declval<F&>(), std::declval<std::stop_token>()))>;

struct TaskAccess;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  // False for a default-constructed or moved-from handle.
  bool valid() const noexcept { return state_ != nullptr; }
  void cancel() const noexcept {
    if (state_) state_->stopSource().request_stop();
  }
  bool isCancelled() const noexcept { return state_ && state_->stopSource().stop_requested(); }
  // The function has returned or thrown (true for an empty handle).
  bool isFinished() const { return !state_ || state_->isFinished(); }
  std::stop_token stopToken() const noexcept {
    return state_ ? state_->stopSource().get_token() : std::stop_token{};
  }

  // This thread is the task's own.
  bool isCurrentThread() const noexcept {
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  }

  // Waits until the task's thread has ended. Throws std::logic_error when
  // called from the task itself.
  void join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      throw std::logic_error("Task::join called from the task itself");
    }
    thread_.join();
  }

  // Waits, then returns the task's value or rethrows its exception. A value
  // is moved out: call it once.
  T get() {
    if (!state_) throw std::logic_error("Task::get on an empty handle");
    join();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  friend struct detail::TaskAccess;
  Task(std::shared_ptr<detail::TaskState<T>> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  void release() noexcept {
    if (!state_) return;
    state_->stopSource().request_stop();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
  std::thread thread_;
};

namespace detail {

struct TaskAccess {
  template <class T>
  static Task<T> make(std::shared_ptr<TaskState<T>> state, std::thread thread) {
    return Task<T>(std::move(state), std::move(thread));
  }
};

}  // namespace detail

// Starts `fn(std::stop_token)` (or `fn()`) on a new thread. Inside, the token
// is also this thread's currentStopToken().
template <class F>
[[nodiscard]] auto spawn(F&& fn) -> Task<detail::TaskResultT<std::decay_t<F>>> {
  using Fn = std::decay_t<F>;
  using R = detail::TaskResultT<Fn>;
  auto state = std::make_shared<detail::TaskState<R>>();
  std::thread thread(
      [state, body = std::optional<Fn>(std::in_place, std::forward<F>(fn))]() mutable {
        std::stop_token token = state->stopSource().get_token();
        {
          detail::CurrentTaskScope scope(token);
          try {
            if constexpr (std::is_void_v<R>) {
              detail::invokeTask(*body, std::move(token));
            } else {
              state->value.emplace(detail::invokeTask(*body, std::move(token)));
            }
          } catch (...) {
            state->error = std::current_exception();
          }
          // What the body holds goes before anyone hears that it finished.
          body.reset();
        }
        state->markFinished();
      });
  return detail::TaskAccess::make<R>(std::move(state), std::move(thread));
}

}  // namespace brevanto::runtime
