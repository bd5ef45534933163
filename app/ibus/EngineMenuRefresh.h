#pragma once

// Keeps the engine's menu current while the engine is active: one refresh
// at once when it becomes active, then one after each change of what the
// menu shows (told through listener()), none while it is not active. Changes
// told together make one refresh, on a later turn of the loop. No timer: an
// idle engine is not woken for its menu.

#include <functional>
#include <memory>

#include "platform/runtime/MainLoop.h"

namespace brevanto {

class EngineMenuRefresh {
 public:
  EngineMenuRefresh(runtime::MainLoop& loop, std::function<void()> refresh);
  // Pending refreshes and later changes do nothing once it is gone.
  ~EngineMenuRefresh();
  EngineMenuRefresh(const EngineMenuRefresh&) = delete;
  EngineMenuRefresh& operator=(const EngineMenuRefresh&) = delete;

  // On the loop thread.
  void setActive(bool active);
  // What to call on the loop thread when what the menu shows changed; safe
  // to keep past this object's life.
  std::function<void()> listener();

 private:
  struct Schedule {
    std::function<void()> refresh;
    bool active = false;
    bool pending = false;
  };
  static void changed(runtime::MainLoop& loop, const std::weak_ptr<Schedule>& schedule);

  runtime::MainLoop& loop_;
  std::shared_ptr<Schedule> schedule_;
};

}  // namespace brevanto
