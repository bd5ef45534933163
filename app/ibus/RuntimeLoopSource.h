#pragma once

// The runtime's main loop driven from a GLib main context: its jobs run as
// soon as one is posted (the loop signals an eventfd the source polls) and
// its delayed jobs when they fall due (the source's time-out), so a loop
// with nothing to do costs no wake-up at all. Made, used and destroyed on
// the loop's thread, whose thread-default GLib context it joins.

#include <glib.h>

#include "platform/runtime/MainLoop.h"

namespace brevanto {

class RuntimeLoopSource {
 public:
  explicit RuntimeLoopSource(runtime::MainLoop& loop, int priority = G_PRIORITY_DEFAULT);
  ~RuntimeLoopSource();
  RuntimeLoopSource(const RuntimeLoopSource&) = delete;
  RuntimeLoopSource& operator=(const RuntimeLoopSource&) = delete;

 private:
  runtime::MainLoop& loop_;
  int wakeFd_;
  GSource* source_;
};

}  // namespace brevanto
