#include "core/learning/SendDetectionPoller.h"

#include <utility>

#include "core/learning/LoopCall.h"

namespace brevanto {

SendDetectionPoller::SendDetectionPoller(std::shared_ptr<LearningLoopCoordinator> coordinator,
                                         runtime::Clock::Duration interval, const runtime::Clock& clock,
                                         runtime::MainLoop& loop)
    : coordinator_(std::move(coordinator)), interval_(interval), clock_(clock), loop_(loop) {}

SendDetectionPoller::~SendDetectionPoller() { stop(); }

void SendDetectionPoller::stop() {
  task_.cancel();
  task_ = runtime::Task<void>();
  running_ = false;
}

void SendDetectionPoller::poke() {
  if (running_ || !coordinator_->isPolling()) return;
  running_ = true;
  // A loop that ended has already left the main loop for good: joining it
  // here waits for nothing but its return.
  task_ = runtime::spawn([this](std::stop_token stop) { run(std::move(stop)); });
}

bool SendDetectionPoller::goesOn() {
  if (coordinator_->isPolling()) return true;
  running_ = false;
  return false;
}

void SendDetectionPoller::run(std::stop_token stop) {
  for (;;) {
    const auto before = callOnLoop(loop_, [this] { return goesOn(); }, stop);
    if (!before || !*before || stop.stop_requested()) return;
    coordinator_->pollOnce();
    const auto after = callOnLoop(loop_, [this] { return goesOn(); }, stop);
    if (!after || !*after) return;
    // A cancelled sleep just ends the wait; the check above ends the loop.
    clock_.sleepFor(interval_, stop);
  }
}

}  // namespace brevanto
