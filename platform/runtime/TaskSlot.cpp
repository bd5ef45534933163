#include "platform/runtime/TaskSlot.h"

#include <algorithm>

namespace brevanto::runtime {

TaskSlot& TaskSlot::operator=(TaskSlot&& other) noexcept {
  if (this != &other) {
    cancelAndJoin();
    current_ = std::move(other.current_);
    retired_ = std::move(other.retired_);
  }
  return *this;
}

TaskSlot::~TaskSlot() { cancelAndJoin(); }

void TaskSlot::cancel() { retireCurrent(); }

// A task cannot wait for itself: one of the slot's own tasks calling this
// skips its own handle.
void TaskSlot::join() {
  std::erase_if(retired_, [](Task<void>& task) {
    if (task.isCurrentThread()) return false;
    task.join();
    return true;
  });
  if (!current_.isCurrentThread()) current_.join();
}

void TaskSlot::cancelAndJoin() {
  current_.cancel();
  for (Task<void>& task : retired_) task.cancel();
  join();
  retired_.clear();
  current_ = Task<void>();
}

void TaskSlot::retireCurrent() {
  // Ended tasks are joined here, at once, so the list stays short.
  std::erase_if(retired_, [](const Task<void>& task) { return task.isFinished(); });
  if (current_.valid()) {
    current_.cancel();
    retired_.push_back(std::move(current_));
  }
}

}  // namespace brevanto::runtime
