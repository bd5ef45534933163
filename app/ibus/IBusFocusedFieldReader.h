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

  // The role a field is given: IBus names none.
  static constexpr const char* fieldRole = "AXTextField";

 private:
  runtime::MainLoop& loop_;
  std::function<Focus()> focused_;
};

// Accessibility first, then IBus: the first reader that finds a field. The
// first is skipped while `primaryAllowed` says no (a client bridged by IBus,
// whose accessible tree is the bridge's). Any thread, as its readers.
class FallbackFocusedFieldReader final : public FocusedFieldReading {
 public:
  FallbackFocusedFieldReader(std::shared_ptr<FocusedFieldReading> primary,
                             std::shared_ptr<FocusedFieldReading> fallback,
                             std::function<bool()> primaryAllowed = nullptr)
      : primary_(std::move(primary)), fallback_(std::move(fallback)), primaryAllowed_(std::move(primaryAllowed)) {}

  std::optional<FocusedField> readFocusedField(std::int64_t maxChars) override {
    if (primary_ && (!primaryAllowed_ || primaryAllowed_())) {
      if (std::optional<FocusedField> field = primary_->readFocusedField(maxChars)) return field;
    }
    return fallback_ ? fallback_->readFocusedField(maxChars) : std::nullopt;
  }

 private:
  std::shared_ptr<FocusedFieldReading> primary_;
  std::shared_ptr<FocusedFieldReading> fallback_;
  std::function<bool()> primaryAllowed_;
};

}  // namespace brevanto
