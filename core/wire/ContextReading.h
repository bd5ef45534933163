#pragma once

// Text around the caret; the host implements it. Every requirement is called
// on the main thread.
//
// `richContext` is the one asynchronous requirement. It answers through a
// reply callback, which is called exactly once, on the main thread, either
// before `richContext` returns or later from a main-loop job (a reader that
// reads on a queue of its own posts its answer back to the main loop). Code
// off the main thread, such as a coordinator's task, reaches it by posting
// the call to the main loop and waiting on a runtime::Continuation that the
// reply resumes, with its stop token, so that a cancelled task stops waiting.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/context/ContextSnapshot.h"
#include "core/context/RichContext.h"

namespace brevanto {

class TextClient;

class ContextReading {
 public:
  // Absent when the context cannot be read.
  using RichContextReply = std::function<void(std::optional<RichContext>)>;

  virtual ~ContextReading() = default;

  // Up to `maxChars` characters just before the caret of `client` (null when
  // the session has no live client); empty when nothing can be read.
  virtual std::string precedingContext(TextClient* client, std::int64_t maxChars) = 0;
  // Up to `maxChars` characters just after the caret; by default none.
  virtual std::string followingContext(TextClient* client, std::int64_t maxChars) {
    static_cast<void>(client);
    static_cast<void>(maxChars);
    return {};
  }
  // The focused field or the system is in secure input: nothing may be read
  // or learned.
  virtual bool isSecureContext() = 0;
  // The context and field identity recorded with a commit.
  virtual ContextSnapshot captureSnapshot(TextClient* client) = 0;
  // Text before and after the caret plus the surrounding window text, for
  // model prompts. By default absent, answered at once.
  virtual void richContext(std::int64_t maxBefore, std::int64_t maxAfter, RichContextReply reply) {
    static_cast<void>(maxBefore);
    static_cast<void>(maxAfter);
    reply(std::nullopt);
  }

 protected:
  ContextReading() = default;
  ContextReading(const ContextReading&) = default;
  ContextReading& operator=(const ContextReading&) = default;
};

}  // namespace brevanto
