#pragma once

// SIGTERM and SIGINT for the engine process, heard off the main thread. The
// main loop is asked to quit as before, so a loop that is free shuts down
// in order; neither a loop stuck in a long job nor a teardown waiting for
// work in flight (a large dictionary pull merging) can hold the process
// hostage: if it has not ended `grace` after the signal, the process ends
// there and then with the signal's status. That work is abandoned, never
// half-stored: the user dictionary is a WAL database whose unfinished
// transaction is simply rolled back.
//
// Kept until the teardown is done: loopEnded() says the main loop is gone,
// so a signal then only starts the grace.
//
// One per process: the handlers are process-wide. The handler itself only
// writes the signal's number to a pipe; everything else runs on the watch's
// task, which sleeps in poll without a time-out until a signal or its stop.

#include <chrono>
#include <functional>
#include <mutex>

#include "platform/runtime/Task.h"

namespace brevanto {

class StopSignalWatch {
 public:
  // `quit` is called on the watch's task (g_main_loop_quit is safe there).
  StopSignalWatch(std::function<void()> quit, std::chrono::milliseconds grace);
  // Restores the default handlers and stops the task: the shutdown is done.
  ~StopSignalWatch();

  // The main loop has ended: `quit` is not called again, and a signal from
  // now on ends the process `grace` later unless it has ended by then.
  void loopEnded();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void watch(std::stop_token token);

  std::mutex mutex_;  // guards quit_
  std::function<void()> quit_;
  std::chrono::milliseconds grace_;
  int pipe_[2] = {-1, -1};
  int stop_ = -1;  // eventfd: the task's stop
  runtime::Task<void> task_;
};

}  // namespace brevanto
