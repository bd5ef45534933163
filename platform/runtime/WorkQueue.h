#pragma once

// A fixed number of worker tasks taking jobs from one bounded queue, for
// work that arrives from outside at a rate nobody here controls (calls on
// the session bus). A job that finds the queue full is refused there and
// then: nothing grows with the number of callers, and no thread is started
// after construction, so a flood costs neither threads nor memory.
//
// Jobs run in posting order on whichever worker is free (one worker keeps
// them strictly serial). A job that throws is logged and dropped; the
// worker goes on. Inside a job, currentStopToken() is the queue's: it stops
// when the queue is destroyed, which also drops the jobs not yet started
// (their destructors run) and waits for the running ones.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto::runtime {

class WorkQueue {
 public:
  // `name` appears in the log line of a job that threw.
  WorkQueue(std::string name, std::size_t workers, std::size_t capacity);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // False, with `job` left unrun and destroyed, when `capacity` jobs are
  // already waiting or the queue is going away.
  bool tryPost(Job job);

  std::size_t workers() const noexcept { return workers_.size(); }
  // Jobs waiting, not counting those running.
  std::size_t waiting() const;

 private:
  void work(std::stop_token token);

  const std::string name_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any jobArrived_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::vector<Task<void>> workers_;
};

}  // namespace brevanto::runtime
