#pragma once

// Blocking work of a page (the defaults file, the secret store, a
// connection test) run off the main thread, its result handed back as a
// job on the main loop. Results arrive only while the owner lives: the
// owner's destruction cancels the tasks still running, waits for them and
// drops their results.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto::settings {

class BackgroundCalls {
 public:
  explicit BackgroundCalls(runtime::MainLoop& loop) : loop_(loop), alive_(std::make_shared<bool>(true)) {}
  ~BackgroundCalls() {
    *alive_ = false;
    std::lock_guard lock(mutex_);
    tasks_.clear();
  }
  BackgroundCalls(const BackgroundCalls&) = delete;
  BackgroundCalls& operator=(const BackgroundCalls&) = delete;

  // Runs `work()` on a task; `done(result)` later on the loop.
  template <class Work, class Done>
  void run(Work work, Done done) {
    std::lock_guard lock(mutex_);
    tasks_.remove_if([](const runtime::Task<void>& task) { return task.isFinished(); });
    tasks_.push_back(runtime::spawn([&loop = loop_, alive = std::weak_ptr<bool>(alive_), work = std::move(work),
                                     done = std::move(done)]() mutable {
      auto result = work();
      loop.post([alive, done = std::move(done), result = std::move(result)]() mutable {
        const std::shared_ptr<bool> live = alive.lock();
        if (live && *live) done(std::move(result));
      });
    }));
  }

  // A callback for the loop that does nothing once the owner is gone.
  template <class F>
  auto guarded(F f) {
    return [alive = std::weak_ptr<bool>(alive_), f = std::move(f)](auto&&... args) mutable {
      const std::shared_ptr<bool> live = alive.lock();
      if (live && *live) f(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  runtime::MainLoop& loop_;
  std::shared_ptr<bool> alive_;
  std::mutex mutex_;
  std::list<runtime::Task<void>> tasks_;
};

}  // namespace brevanto::settings
