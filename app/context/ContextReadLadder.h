#pragma once

// The application's one context reader. It reads the text around the caret
// from a ladder of sources, each only when the privacy gates allow; today
// the ladder has its first rung, the client's own text (ClientContextReader).
// The gates: secure input (a password or PIN field) and the capture
// denylist of applications. Main thread only.

#include <cstdint>
#include <string>

#include "app/context/ClientContextReader.h"
#include "app/context/SecureInputMonitor.h"
#include "core/context/CaptureDenylist.h"
#include "core/wire/ContextReading.h"

namespace brevanto {

class ContextReadLadder final : public ContextReading {
 public:
  ContextReadLadder(ClientContextReader client, SecureInputMonitor secureInput = SecureInputMonitor(),
                    CaptureDenylist::Set denylist = CaptureDenylist::defaults(),
                    std::int64_t maxContextChars = 200);

  // The client's text, at most `maxChars` characters; empty while secure
  // input is on or for a denylisted application.
  std::string precedingContext(TextClient* client, std::int64_t maxChars) override;
  std::string followingContext(TextClient* client, std::int64_t maxChars) override;
  bool isSecureContext() override;
  // The commit's context: the client's last `maxContextChars` characters
  // before the caret, suppressed as the capture rules decide.
  ContextSnapshot captureSnapshot(TextClient* client) override;
  // The rich read needs the accessibility rung, which this ladder does not
  // have yet: always nothing (the default).

 private:
  bool blocksPlainRead(TextClient* client);

  ClientContextReader client_;
  SecureInputMonitor secureInput_;
  CaptureDenylist::Set denylist_;
  std::int64_t maxContextChars_;
};

}  // namespace brevanto
