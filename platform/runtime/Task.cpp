/*
 * Keeps each thread's current stop token in a thread-local that CurrentTaskScope swaps in and puts
 * back, and guards a task's finished flag.
 */
#include "platform/runtime/Task.h"

namespace brevanto::runtime {

namespace {

// Outside a scope this is an empty token, which never reports a stop.
thread_local std::stop_token currentToken;

}  // namespace

std::stop_token currentStopToken() { return currentToken; }

namespace detail {

void TaskCore::markFinished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

bool TaskCore::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

CurrentTaskScope::CurrentTaskScope(std::stop_token token)
    : previous_(std::exchange(currentToken, std::move(token))) {}

CurrentTaskScope::~CurrentTaskScope() { currentToken = std::move(previous_); }

}  // namespace detail

}  // namespace brevanto::runtime
