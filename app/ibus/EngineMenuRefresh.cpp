/*
 * Merges change notices into single menu refreshes through a Schedule that this object owns and
 * its callbacks hold only weakly.
 */
#include "app/ibus/EngineMenuRefresh.h"

#include <utility>

namespace brevanto {

EngineMenuRefresh::EngineMenuRefresh(runtime::MainLoop& loop, std::function<void()> refresh)
    : loop_(loop), schedule_(std::make_shared<Schedule>()) {
  schedule_->refresh = std::move(refresh);
}

EngineMenuRefresh::~EngineMenuRefresh() { schedule_->active = false; }

void EngineMenuRefresh::setActive(bool active) {
  if (schedule_->active == active) return;
  schedule_->active = active;
  if (active) schedule_->refresh();
}

std::function<void()> EngineMenuRefresh::listener() {
  // The loop is held by reference but touched only while the Schedule lives.
  return [&loop = loop_, weak = std::weak_ptr<Schedule>(schedule_)] { changed(loop, weak); };
}

void EngineMenuRefresh::changed(runtime::MainLoop& loop, const std::weak_ptr<Schedule>& weak) {
  const std::shared_ptr<Schedule> schedule = weak.lock();
  if (schedule == nullptr || !schedule->active || schedule->pending) return;
  schedule->pending = true;
  loop.post([weak] {
    const std::shared_ptr<Schedule> live = weak.lock();
    if (live == nullptr) return;
    // Cleared before the refresh, so a change told during it posts another.
    live->pending = false;
    // The engine may have become inactive since the post.
    if (live->active) live->refresh();
  });
}

}  // namespace brevanto
