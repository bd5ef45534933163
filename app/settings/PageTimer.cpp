/*
 * Cancels by counting: start and cancel bump a shared counter, and a posted wait fires only if
 * that counter still exists and still holds the number the wait was given.
 */
#include "app/settings/PageTimer.h"

#include <utility>

namespace brevanto::settings {

PageTimer::PageTimer(runtime::MainLoop& loop) : loop_(loop), generation_(std::make_shared<std::uint64_t>(0)) {}

PageTimer::~PageTimer() { cancel(); }

void PageTimer::start(runtime::Clock::Duration delay, std::function<void()> fire) {
  const std::uint64_t mine = ++*generation_;
  pending_ = true;
  loop_.postAfter(delay, [this, weak = std::weak_ptr<std::uint64_t>(generation_), mine, fire = std::move(fire)] {
    const std::shared_ptr<std::uint64_t> generation = weak.lock();
    if (!generation || *generation != mine) return;
    // Cleared before firing, so a callback that starts the timer again leaves it pending.
    pending_ = false;
    fire();
  });
}

void PageTimer::cancel() {
  ++*generation_;
  pending_ = false;
}

}  // namespace brevanto::settings
