#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/runtime/Continuation.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

// Runs `fn` on the loop and waits for its result: at once when already on
// the loop thread, else as a posted job. Nothing when `stop` is requested
// while waiting; the job then does not call `fn` when it runs later, so what
// `fn` refers to may be gone by then (its owner lives on the loop too, and
// cannot go while the job runs).
template <class F>
std::optional<std::invoke_result_t<F&>> callOnLoop(runtime::MainLoop& loop, F fn,
                                                   std::stop_token stop = runtime::currentStopToken()) {
  using R = std::invoke_result_t<F&>;
  if (loop.isOnLoopThread()) return fn();
  runtime::Continuation<R> done;
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  loop.post([done, abandoned, fn = std::move(fn)]() mutable {
    if (!abandoned->load()) done.resume(fn());
  });
  auto result = done.wait(std::move(stop));
  if (!result) abandoned->store(true);
  return result;
}

}  // namespace brevanto
