#pragma once

// Text around the caret of the terminal's field, read from its committed
// text (the marked text is kept apart, so nothing needs stripping). The
// field is never a password field. Main loop only.

#include <cstdint>
#include <string>

#include "core/wire/ContextReading.h"

namespace brevanto::terminal {

class TerminalContextReader final : public ContextReading {
 public:
  // Characters of text before the caret recorded with a commit.
  static constexpr std::int64_t snapshotChars = 20;

  // Empty for a client that is not the terminal's field, or none.
  std::string precedingContext(TextClient* client, std::int64_t maxChars) override;
  std::string followingContext(TextClient* client, std::int64_t maxChars) override;
  bool isSecureContext() override { return false; }
  // The text before the caret as the input-method text, the field's
  // application and, for the terminal's field, its identity.
  ContextSnapshot captureSnapshot(TextClient* client) override;
};

}  // namespace brevanto::terminal
