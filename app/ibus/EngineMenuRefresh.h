#pragma once

// Keeps the engine's menu current while the engine is active: one refresh
// at once when it becomes active, then one a second on the loop's clock,
// none while it is not. A refresh asks the composition root for the
// back-end's status and shows the menu's texts; the next is scheduled only
// after it has returned.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/MainLoop.h"

namespace brevanto {

class EngineMenuRefresh {
 public:
  static constexpr std::chrono::seconds kInterval{1};

  EngineMenuRefresh(runtime::MainLoop& loop, std::function<void()> refresh);
  // Pending refreshes do nothing once it is gone.
  ~EngineMenuRefresh();
  EngineMenuRefresh(const EngineMenuRefresh&) = delete;
  EngineMenuRefresh& operator=(const EngineMenuRefresh&) = delete;

  // On the loop thread.
  void setActive(bool active);

 private:
  struct Schedule {
    std::function<void()> refresh;
    // Bumped by every change of activity: a scheduled refresh of an older
    // run does nothing.
    std::uint64_t run = 0;
    bool active = false;
  };
  static void tick(runtime::MainLoop& loop, const std::weak_ptr<Schedule>& schedule,
                   std::uint64_t run);

  runtime::MainLoop& loop_;
  std::shared_ptr<Schedule> schedule_;
};

}  // namespace brevanto
