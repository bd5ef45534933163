#pragma once

// Runs an operation against a clock and yields nothing when the time runs
// out first. The operation runs as a task of its own; the calling thread
// serves as the timer. Whichever ends first decides the result (an
// operation that ends at or after the deadline on the clock has lost, however
// the threads were scheduled); then both are cancelled, and the call returns
// only once the operation has ended: an operation that ignores its stop token
// delays the time-out until it is done, and its value is thrown away. When the caller's own task is
// cancelled (`callerStop`), both sides are cancelled with it: the timer ends
// at once with nothing, and the result is whichever side ended first.
// An exception from the operation is rethrown when the operation won.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"

namespace brevanto::runtime {

template <class Operation>
auto raceWithTimeout(Clock::Duration timeout, const Clock& clock, Operation operation,
                     std::stop_token callerStop = currentStopToken())
    -> std::optional<detail::TaskResultT<Operation>> {
  using T = detail::TaskResultT<Operation>;
  static_assert(!std::is_void_v<T>, "the raced operation returns a value");

  struct Race {
    // Spelled out: clang 14 has no parenthesised aggregate initialisation,
    // and the fuzz build compiles this header with it.
    Race(const Clock& raceClock, Clock::Instant raceDeadline) : clock(raceClock), deadline(raceDeadline) {}

    const Clock& clock;
    Clock::Instant deadline;
    std::mutex mutex;
    bool decided = false;
    std::stop_source timer;

    // The timer's end: true when it is first.
    bool timerEnds() {
      std::lock_guard lock(mutex);
      return !std::exchange(decided, true);
    }
    // The operation's end: first only while the deadline has not come, so
    // the order is that of the clock, not of the threads' wake-ups.
    bool operationEnds() {
      std::lock_guard lock(mutex);
      if (decided || clock.now() >= deadline) return false;
      decided = true;
      return true;
    }
  };
  auto race = std::make_shared<Race>(clock, clock.now() + timeout);

  Task<std::optional<T>> contender = spawn(
      [race, operation = std::move(operation)](std::stop_token stop) mutable -> std::optional<T> {
        std::optional<T> value;
        try {
          value.emplace(detail::invokeTask(operation, std::move(stop)));
        } catch (...) {
          const bool won = race->operationEnds();
          race->timer.request_stop();
          if (won) throw;
          return std::nullopt;
        }
        const bool won = race->operationEnds();
        race->timer.request_stop();
        return won ? std::move(value) : std::nullopt;
      });

  {
    std::stop_callback onCallerStop(callerStop, [&race, &contender] {
      // The timer ends at once with nothing: it is done before the
      // operation even hears of the cancellation.
      race->timerEnds();
      race->timer.request_stop();
      contender.cancel();
    });
    clock.sleepUntil(race->deadline, race->timer.get_token());
    race->timerEnds();
    contender.cancel();
    contender.join();
  }
  return contender.get();
}

}  // namespace brevanto::runtime
