#pragma once

// One load that any number of callers wait for: a task of the runtime whose
// one result (a value or an error) every waiter receives. Waiting is not
// cancellable, as awaiting a shared task's value is not: a caller that
// joins a load stays until it ends. cancel() asks the task to stop; whether
// it does is up to the work it runs.
//
// The handle owns the task: the last holder that drops it waits for the
// task to end (or, on the task's own thread, leaves it to end alone).

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/runtime/Task.h"

namespace brevanto::llm {

template <class T>
class SharedLoad {
 public:
  // Starts `work(std::stop_token)` → T on a task of its own.
  template <class F>
  static std::shared_ptr<SharedLoad> start(F&& work) {
    auto load = std::shared_ptr<SharedLoad>(new SharedLoad());
    load->task_ = runtime::spawn(
        [outcome = load->outcome_, work = std::forward<F>(work)](std::stop_token stop) mutable {
          try {
            outcome->publish(work(std::move(stop)), nullptr);
          } catch (...) {
            outcome->publish(std::nullopt, std::current_exception());
          }
        });
    return load;
  }

  // Blocks until the load has ended; its value, or its error rethrown.
  T wait() const { return outcome_->wait(); }
  void cancel() const noexcept { task_.cancel(); }
  bool isFinished() const { return outcome_->isDone(); }

  SharedLoad(const SharedLoad&) = delete;
  SharedLoad& operator=(const SharedLoad&) = delete;

 private:
  struct Outcome {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    void publish(std::optional<T> result, std::exception_ptr failure) {
      std::lock_guard lock(mutex);
      value = std::move(result);
      error = failure;
      done = true;
      ended.notify_all();
    }
    T wait() const {
      std::unique_lock lock(mutex);
      ended.wait(lock, [this] { return done; });
      if (error) std::rethrow_exception(error);
      return *value;
    }
    bool isDone() const {
      std::lock_guard lock(mutex);
      return done;
    }
  };

  SharedLoad() = default;

  std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
  runtime::Task<void> task_;
};

}  // namespace brevanto::llm
