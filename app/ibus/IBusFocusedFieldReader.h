#pragma once

// The focused field as IBus knows it, for where accessibility gives none (no
// accessibility bus, or a toolkit without it): the focused input context's
// surrounding text, identified by the client's name and the context's path.
// A password or PIN context reads as a secure field. Callable from any
// thread: the read itself runs on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/context/FocusedField.h"
#include "app/ibus/IBusClientContext.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class IBusFocusedFieldReader final : public FocusedFieldReading {
 public:
  // What `focused` runs on the main loop gives: the focused context, or
  // none, and whether it is a password or PIN field.
  struct Focus {
    std::shared_ptr<IBusClientContext> context;
    bool isSecure = false;
  };

  IBusFocusedFieldReader(runtime::MainLoop& loop, std::function<Focus()> focused);

  std::optional<FocusedField> readFocusedField(std::int64_t maxChars) override;

  // The identity of the field a context serves. Main loop.
  static FieldSignature signatureOf(IBusClientContext& context);

  // The role a field is given: IBus names none.
  static constexpr const char* fieldRole = "AXTextField";

 private:
  runtime::MainLoop& loop_;
  std::function<Focus()> focused_;
};

// One field, one identity, whichever reader answers: the field is the
// input context IBus serves (the client and the context's path), and its
// text and markers come over accessibility when that answers in time for
// the same application, else from IBus. An accessibility identity alone
// (process, role, frame) would change with the reader, with the window's
// size, and with a read that timed out, and a field would then seem left.
// Accessibility is not asked while `primaryAllowed` says no (a client
// bridged by IBus, whose accessible tree is the bridge's). Any thread, as
// its readers.
class FallbackFocusedFieldReader final : public FocusedFieldReading {
 public:
  FallbackFocusedFieldReader(std::shared_ptr<FocusedFieldReading> primary,
                             std::shared_ptr<FocusedFieldReading> fallback,
                             std::function<bool()> primaryAllowed = nullptr)
      : primary_(std::move(primary)), fallback_(std::move(fallback)), primaryAllowed_(std::move(primaryAllowed)) {}

  std::optional<FocusedField> readFocusedField(std::int64_t maxChars) override;

  // Whether an IBus client name ("gtk3-im:gedit") and an accessibility
  // application ("gedit", a process name cut to 15 bytes) can be one.
  static bool sameApplication(std::string_view clientName, std::string_view application);

 private:
  std::shared_ptr<FocusedFieldReading> primary_;
  std::shared_ptr<FocusedFieldReading> fallback_;
  std::function<bool()> primaryAllowed_;
};

}  // namespace brevanto
