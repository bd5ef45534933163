/*
 * Takes one reading of the focused field: its signature and the tail of the text before its caret.
 * The field is looked up and read inside a single job on the main loop, so both come from the same
 * field. The field stores UTF-8, while the tail is measured in UTF-16 units.
 */
#include "app/terminal/TerminalPollTarget.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/learning/LoopCall.h"

namespace brevanto::terminal {

TerminalPollTarget::TerminalPollTarget(runtime::MainLoop& loop,
                                       std::function<std::shared_ptr<TerminalTextClient>()> focused)
    : loop_(loop), focused_(std::move(focused)) {}

SendDetectionReading TerminalPollTarget::readCurrent() {
  const auto reading = callOnLoop(loop_, [this] {
    const std::shared_ptr<TerminalTextClient> field = focused_();
    return field ? read(*field) : SendDetectionReading{};
  });
  // A loop call that yields no value ends as the same empty reading that a missing focus gives.
  return reading.value_or(SendDetectionReading{});
}

SendDetectionReading TerminalPollTarget::read(TerminalTextClient& field) {
  return SendDetectionReading{field.signature(), lastUtf16Units(field.textBeforeCaret(), maxChars), false};
}

std::string TerminalPollTarget::lastUtf16Units(std::string_view text, std::int64_t units) {
  if (units <= 0) return {};
  const icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // For 250 units of text and a limit of 200, start is 50.
  const std::int64_t kept = std::min<std::int64_t>(units, whole.length());
  const auto start = static_cast<std::int32_t>(whole.length() - kept);
  std::string out;
  // A lone surrogate comes out as U+FFFD.
  whole.tempSubString(start).toUTF8String(out);
  return out;
}

}  // namespace brevanto::terminal
