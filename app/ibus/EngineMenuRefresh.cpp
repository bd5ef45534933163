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
  ++schedule_->run;
  if (active) tick(loop_, schedule_, schedule_->run);
}

void EngineMenuRefresh::tick(runtime::MainLoop& loop, const std::weak_ptr<Schedule>& weak,
                             std::uint64_t run) {
  const std::shared_ptr<Schedule> schedule = weak.lock();
  if (schedule == nullptr || !schedule->active || schedule->run != run) return;
  schedule->refresh();
  loop.postAfter(kInterval, [&loop, weak, run] { tick(loop, weak, run); });
}

}  // namespace brevanto
