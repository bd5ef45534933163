#pragma once

// The blocking side of the asynchronous rich-context read, for code that
// runs off the main thread (a coordinator's task): the read is posted to the
// main loop, where context readers live, and the caller waits for the reply
// or for its stop token. Bound it in time with raceWithTimeout when the
// reader may never answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/context/RichContext.h"
#include "core/wire/ContextReading.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// The reader's answer, or nothing when it had none or `stop` was requested
// first. A reply that comes after the caller gave up, or a second reply, is
// dropped. Throws std::logic_error when called on the loop's own thread,
// which would wait for itself.
std::optional<RichContext> readRichContext(runtime::MainLoop& mainLoop,
                                           std::shared_ptr<ContextReading> reader,
                                           std::int64_t maxBefore, std::int64_t maxAfter,
                                           std::stop_token stop = runtime::currentStopToken());

}  // namespace brevanto
