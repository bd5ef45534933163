#pragma once

// A context reader that uses only the client's own text, through the client
// adapter's ClientTextReading. Main thread only.

#include <cstdint>
#include <string>

#include "core/wire/ContextReading.h"

namespace brevanto {

class ClientContextReader final : public ContextReading {
 public:
  // Characters before the caret recorded with a commit.
  static constexpr std::int64_t snapshotChars = 20;

  // Empty for a client without a text reader, or none.
  std::string precedingContext(TextClient* client, std::int64_t maxChars) override;
  std::string followingContext(TextClient* client, std::int64_t maxChars) override;
  bool isSecureContext() override { return false; }
  // The last 20 characters before the caret as input-method text, the
  // client's application; no field identity, never suppressed.
  ContextSnapshot captureSnapshot(TextClient* client) override;
};

}  // namespace brevanto
