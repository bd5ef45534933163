/*
 * Posters put jobs on a bounded deque under one mutex and wake a worker. Each worker loops in
 * work(), taking the front job and running it with the mutex free, so posting goes on while jobs
 * run. The destructor first closes and empties the queue and only then stops the workers, an order
 * their wait depends on.
 */
#include "platform/runtime/WorkQueue.h"

#include <exception>
#include <utility>

#include "platform/BundleIdentifier.h"
#include "platform/Log.h"

namespace brevanto::runtime {
namespace {

const platform::Logger& runtimeLog() {
  static const platform::Logger logger(std::string(platform::kBundleIdentifier), "runtime");
  return logger;
}

}  // namespace

WorkQueue::WorkQueue(std::string name, std::size_t workers, std::size_t capacity)
    : name_(std::move(name)), capacity_(capacity) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(spawn([this](std::stop_token token) { work(std::move(token)); }));
  }
}

WorkQueue::~WorkQueue() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    dropped.swap(jobs_);
  }
  // Destroyed outside the lock: a dropped job's destructor may answer its
  // caller.
  dropped.clear();
  // Each handle's destructor stops its worker and joins it.
  workers_.clear();
}

bool WorkQueue::tryPost(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  jobArrived_.notify_one();
  return true;
}

std::size_t WorkQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void WorkQueue::work(std::stop_token token) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // After a stop request this wait still returns true while jobs are queued, so a worker
      // leaves only when the queue is empty. The destructor has emptied it before it requests the
      // stop.
      if (!jobArrived_.wait(lock, token, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& error) {
      runtimeLog().error("%{public}s: a job failed: %{public}s", name_.c_str(), error.what());
    } catch (...) {
      runtimeLog().error("%{public}s: a job failed", name_.c_str());
    }
  }
}

}  // namespace brevanto::runtime
