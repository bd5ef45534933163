#pragma once

// SIGTERM and SIGINT for the engine process, heard off the main thread. The
// main loop is asked to quit as before, so a loop that is free shuts down
// in order; a loop stuck in a long job cannot hold the process hostage: if
// it has not quit `grace` after the signal, the process ends there and then
// with the signal's status (the user dictionary is a WAL database, so an
// unfinished transaction is simply rolled back).
//
// One per process: the handlers are process-wide. The handler itself only
// writes the signal's number to a pipe; everything else runs on the watch's
// task.

#include <chrono>
#include <functional>

#include "platform/runtime/Task.h"

namespace brevanto {

class StopSignalWatch {
 public:
  // `quit` is called on the watch's task (g_main_loop_quit is safe there).
  StopSignalWatch(std::function<void()> quit, std::chrono::milliseconds grace);
  // Restores the default handlers and stops the task: the main loop has
  // ended, and what follows is the orderly shutdown.
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void watch(std::stop_token token);

  std::function<void()> quit_;
  std::chrono::milliseconds grace_;
  int pipe_[2] = {-1, -1};
  runtime::Task<void> task_;
};

}  // namespace brevanto
