#pragma once

// `Task.checkCancellation()`: long loops (model passes, beam steps) ask
// between units of work whether their task was cancelled, and end with
// CancellationError when it was.

#include <stdexcept>
#include <stop_token>

#include "platform/runtime/Task.h"

namespace brevanto::runtime {

class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("CancellationError") {}
};

// Throws CancellationError when `stop` has been requested; by default the
// token of the task running on this thread.
inline void checkCancellation(const std::stop_token& stop = currentStopToken()) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace brevanto::runtime
