#pragma once

// The learning loop's reader of the terminal's focused field. The
// coordinator calls it off the main loop; the field lives on the loop, so
// each read is a job there, and the calling task waits for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/terminal/TerminalTextClient.h"
#include "core/learning/SendDetectionReading.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::terminal {

class TerminalPollTarget final : public SendDetectionPollTargetRef {
 public:
  // How much text before the caret one read takes, in UTF-16 units.
  static constexpr std::int64_t maxChars = 200;

  // `focused` runs on the loop: the field with the focus, or none.
  TerminalPollTarget(runtime::MainLoop& loop, std::function<std::shared_ptr<TerminalTextClient>()> focused);

  // No signature and no text when nothing has the focus or the wait is
  // cancelled. The terminal's field is never a password field.
  SendDetectionReading readCurrent() override;

  // Main loop: one reading of `field`.
  static SendDetectionReading read(TerminalTextClient& field);
  // The last `units` UTF-16 units of `text`; half of a surrogate pair cut
  // at the start becomes U+FFFD.
  static std::string lastUtf16Units(std::string_view text, std::int64_t units);

 private:
  runtime::MainLoop& loop_;
  std::function<std::shared_ptr<TerminalTextClient>()> focused_;
};

}  // namespace brevanto::terminal
