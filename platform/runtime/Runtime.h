#pragma once

// The concurrency runtime: the one set of constructs that every subsystem
// uses for threads, waiting and cancellation. Threads, not coroutines: a
// suspension is a blocking wait that can be cancelled through a stop token.
//
// How the Swift-style constructs of the design map onto it:
// - Main actor (main thread, `@MainActor`, `DispatchQueue.main.async`): the
//   MainLoop the host runs. post() from any thread; postAfter() for delayed
//   work on the loop's clock; isOnLoopThread() in place of the isolation
//   check. A task "bound to the main thread" is a job posted to the loop.
// - actor: Actor<State>, entered with withLock(). Each `await` inside an
//   actor method becomes awaitUnlocked() (or an Actor::Unlocked guard): the
//   lock is released for the wait, other callers run meanwhile, and state read
//   before it must be checked again after it, exactly as across a Swift
//   suspension point. Short actor methods that only start work need no
//   suspension at all.
// - Task { ... }: spawn(fn(std::stop_token)), one thread per task. The
//   handle Task<T>: `await task.value` is get(), waiting without the value is
//   join(), `task.cancel()` is cancel(). Unlike Swift, dropping a handle
//   cancels the task and waits for it (no detached tasks), so keep the handle
//   for as long as the task should run.
// - The one task in flight of a coordinator (cancel the old, start the new):
//   TaskSlot::start(). Ordered calls (a chain whose next call waits for the
//   previous one): the new task takes the previous Task by move and joins it
//   before its own work.
// - Cancellation, `Task.isCancelled`, `Task.checkCancellation()`: the task's
//   std::stop_token (stop_requested()); currentStopToken() gives it to code
//   that was not handed it; checkCancellation() throws CancellationError.
// - Clocks (`ContinuousClock`, an injected clock): Clock, with SteadyClock in
//   the product and ManualClock in tests (advance(), waitForSleepers()).
// - `Task.sleep(for:)` / `clock.sleep(until:)`: Clock::sleepFor() and
//   sleepUntil() with the task's stop token; false where Swift would throw
//   CancellationError.
// - AsyncStream and its continuation (the writer): EventStreamSource (yield,
//   finish, subscribe by ticket) and EventStream; `for await` on the main
//   actor is EventStream::listen(loop, onEvent, onFinish). Tickets come from
//   nextSubscriptionTicket().
// - withCheckedContinuation (suspend until someone resumes you, once):
//   Continuation<T>; the gate keeps its own resume handles.
// - withTaskGroup / async let: spawn the children, then get() or join() each
//   before leaving the scope; a handle's destructor joins, so no child
//   outlives its scope. raceWithTimeout() is the group whose first result
//   wins.
// - A serial dispatch queue (the ".ax.read" queue and the like): a MainLoop
//   of its own, run by a Task until stop().
// - Model lock and time-out race: SerialChannelGate and raceWithTimeout().

#include "platform/runtime/Actor.h"
#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Continuation.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/RaceWithTimeout.h"
#include "platform/runtime/SerialChannelGate.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/TaskSlot.h"
