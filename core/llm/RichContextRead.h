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
#include <utility>

#include "core/context/RichContext.h"
#include "core/wire/ContextReading.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// What a coordinator's rich-context read gives: the text around the caret,
// nothing readable, or a refusal (a secure field, secure input, a denied
// application), after which no text of that field may reach a model.
struct RichContextAnswer {
  enum class Kind { read, unavailable, refused };
  Kind kind = Kind::unavailable;
  RichContext context;  // read only

  static RichContextAnswer read(RichContext context) { return {Kind::read, std::move(context)}; }
  static RichContextAnswer unavailable() { return {Kind::unavailable, {}}; }
  static RichContextAnswer refused() { return {Kind::refused, {}}; }
  static RichContextAnswer from(std::optional<RichContext> context) {
    return context ? read(std::move(*context)) : unavailable();
  }
  bool hasContext() const noexcept { return kind == Kind::read; }

  friend bool operator==(const RichContextAnswer&, const RichContextAnswer&) = default;
};

// The reader's answer, or nothing when it had none or `stop` was requested
// first. A reply that comes after the caller gave up, or a second reply, is
// dropped. Throws std::logic_error when called on the loop's own thread,
// which would wait for itself.
std::optional<RichContext> readRichContext(runtime::MainLoop& mainLoop,
                                           std::shared_ptr<ContextReading> reader,
                                           std::int64_t maxBefore, std::int64_t maxAfter,
                                           std::stop_token stop = runtime::currentStopToken());

// As readRichContext, but asks the reader first, on the loop, whether the
// context is secure: a secure one is refused without being read.
RichContextAnswer readRichContextAnswer(runtime::MainLoop& mainLoop,
                                        std::shared_ptr<ContextReading> reader,
                                        std::int64_t maxBefore, std::int64_t maxAfter,
                                        std::stop_token stop = runtime::currentStopToken());

}  // namespace brevanto
