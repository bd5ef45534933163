#pragma once

// One task in flight: starting a task cancels the one before it. The slot
// does not wait for a replaced task there and then (its owner may hold a lock
// the old task is about to take); replaced tasks are kept until they end and
// are joined later, at the latest when the slot goes.
//
// The slot itself is not thread-safe: it is part of its owner's state (an
// actor's, or the main loop's). Do not destroy it, or call join() or
// cancelAndJoin(), while holding a lock that its tasks may take.

#include <cstddef>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/runtime/Task.h"

namespace brevanto::runtime {

class TaskSlot {
 public:
  TaskSlot() = default;
  TaskSlot(TaskSlot&&) noexcept = default;
  TaskSlot& operator=(TaskSlot&& other) noexcept;
  TaskSlot(const TaskSlot&) = delete;
  TaskSlot& operator=(const TaskSlot&) = delete;
  ~TaskSlot();

  // Cancels the current task, if any, and starts `fn(std::stop_token)` (or
  // `fn()`), which returns nothing, in its place.
  template <class F>
  void start(F&& fn) {
    static_assert(std::is_void_v<detail::TaskResultT<std::decay_t<F>>>,
                  "a slot's task returns nothing");
    retireCurrent();
    current_ = spawn(std::forward<F>(fn));
  }

  // Cancels the current task and forgets it.
  void cancel();
  // A current task exists; it may have finished already (a finished task
  // stays current until it is replaced or cancelled).
  bool hasTask() const noexcept { return current_.valid(); }
  bool isRunning() const { return current_.valid() && !current_.isFinished(); }
  // The current task's token; a token that never stops when there is none.
  std::stop_token stopToken() const noexcept { return current_.stopToken(); }
  // Replaced tasks that have not been joined yet.
  std::size_t retiredCount() const noexcept { return retired_.size(); }

  // Waits for every task started here, the current one and the replaced ones
  // (called from one of them, all but itself).
  void join();
  void cancelAndJoin();

 private:
  void retireCurrent();

  Task<void> current_;
  std::vector<Task<void>> retired_;
};

}  // namespace brevanto::runtime
