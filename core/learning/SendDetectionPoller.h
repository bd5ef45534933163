#pragma once

#include <memory>
#include <stop_token>

#include "core/learning/LearningLoopCoordinator.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// Polls the learning coordinator every interval for as long as it follows a
// field: one poll as soon as the loop starts, then one each interval plus the
// time a poll takes. The loop ends by itself when nothing is left to follow,
// without sleeping first; the next tracked commit pokes a new one. Main loop
// only; the loop itself runs on a task, and decides to end on the main loop,
// so a poke never misses an ending loop.
class SendDetectionPoller {
 public:
  SendDetectionPoller(std::shared_ptr<LearningLoopCoordinator> coordinator, runtime::Clock::Duration interval,
                      const runtime::Clock& clock, runtime::MainLoop& loop);
  // Cancels the loop and waits for it.
  ~SendDetectionPoller();
  SendDetectionPoller(const SendDetectionPoller&) = delete;
  SendDetectionPoller& operator=(const SendDetectionPoller&) = delete;

  // Starts the loop when none runs and the coordinator follows a field.
  void poke();
  // Cancels a running loop and waits for it; a later poke starts anew.
  void stop();
  // A loop runs.
  bool isRunning() const noexcept { return running_; }

 private:
  void run(std::stop_token stop);
  // On the main loop: whether to go on; clears `running_` when not.
  bool goesOn();

  std::shared_ptr<LearningLoopCoordinator> coordinator_;
  runtime::Clock::Duration interval_;
  const runtime::Clock& clock_;
  runtime::MainLoop& loop_;
  bool running_ = false;
  runtime::Task<void> task_;
};

}  // namespace brevanto
