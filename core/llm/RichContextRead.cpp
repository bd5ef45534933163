/*
 * Turns a callback-style context read into a blocking call. Each function posts a task to the main
 * loop and waits on a continuation that the reader's callback resumes. The second one also puts a
 * security question to the reader and keeps refusal apart from absence.
 */
#include "core/llm/RichContextRead.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "platform/runtime/Continuation.h"

namespace brevanto {

std::optional<RichContext> readRichContext(runtime::MainLoop& mainLoop,
                                           std::shared_ptr<ContextReading> reader,
                                           std::int64_t maxBefore, std::int64_t maxAfter,
                                           std::stop_token stop) {
  if (mainLoop.isOnLoopThread()) {
    throw std::logic_error("readRichContext called on the main loop's thread");
  }
  if (!reader || stop.stop_requested()) return std::nullopt;
  using Answer = std::optional<RichContext>;
  runtime::Continuation<Answer> answer;
  // Captured by value, since the caller may have stopped waiting and returned before the loop runs
  // this.
  mainLoop.post([reader = std::move(reader), answer, maxBefore, maxAfter] {
    auto replied = std::make_shared<std::atomic<bool>>(false);
    reader->richContext(maxBefore, maxAfter, [answer, replied](Answer rich) {
      // exchange gives the old value: false for the first reply, which resumes the waiter, true
      // for later ones.
      if (replied->exchange(true)) return;
      answer.resume(std::move(rich));
    });
  });
  std::optional<Answer> got = answer.wait(std::move(stop));
  // The outer optional is empty when the stop came first, the inner one when the reader had
  // nothing. Both reach the caller as nullopt.
  if (!got) return std::nullopt;
  return std::move(*got);
}

RichContextAnswer readRichContextAnswer(runtime::MainLoop& mainLoop,
                                        std::shared_ptr<ContextReading> reader,
                                        std::int64_t maxBefore, std::int64_t maxAfter,
                                        std::stop_token stop) {
  if (mainLoop.isOnLoopThread()) {
    throw std::logic_error("readRichContextAnswer called on the main loop's thread");
  }
  if (!reader || stop.stop_requested()) return RichContextAnswer::unavailable();
  runtime::Continuation<RichContextAnswer> answer;
  mainLoop.post([reader = std::move(reader), answer, maxBefore, maxAfter] {
    // Asked in the same loop task as the read, just before it.
    if (reader->isSecureContext()) {
      answer.resume(RichContextAnswer::refused());
      return;
    }
    auto replied = std::make_shared<std::atomic<bool>>(false);
    reader->richContext(maxBefore, maxAfter, [answer, replied](std::optional<RichContext> rich) {
      if (replied->exchange(true)) return;
      answer.resume(RichContextAnswer::from(std::move(rich)));
    });
  });
  std::optional<RichContextAnswer> got = answer.wait(std::move(stop));
  // A stopped wait counts as unavailable, never as refused.
  if (!got) return RichContextAnswer::unavailable();
  return std::move(*got);
}

}  // namespace brevanto
