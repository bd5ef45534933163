#pragma once

// A page's short-lived wait on the program's loop (a hint that goes away, a
// button title that changes back). Starting it again replaces the earlier
// wait, which then never fires; a timer that goes away with its page never
// fires either. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/MainLoop.h"

namespace brevanto::settings {

class PageTimer {
 public:
  explicit PageTimer(runtime::MainLoop& loop);
  ~PageTimer();
  PageTimer(const PageTimer&) = delete;
  PageTimer& operator=(const PageTimer&) = delete;

  void start(runtime::Clock::Duration delay, std::function<void()> fire);
  void cancel();
  bool isPending() const noexcept { return pending_; }

 private:
  runtime::MainLoop& loop_;
  // Bumped on every start and cancel; a wait fires only for its own value.
  std::shared_ptr<std::uint64_t> generation_;
  bool pending_ = false;
};

}  // namespace brevanto::settings
