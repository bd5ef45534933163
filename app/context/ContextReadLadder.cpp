#include "app/context/ContextReadLadder.h"

#include <optional>
#include <utility>

#include "core/wire/TextClient.h"

namespace brevanto {

ContextReadLadder::ContextReadLadder(ClientContextReader client, SecureInputMonitor secureInput,
                                     CaptureDenylist::Set denylist, std::int64_t maxContextChars)
    : client_(std::move(client)),
      secureInput_(std::move(secureInput)),
      denylist_(std::move(denylist)),
      maxContextChars_(maxContextChars) {}

bool ContextReadLadder::blocksPlainRead(TextClient* client) {
  if (secureInput_.probe()) return true;
  const std::optional<std::string> bundleId = client ? client->bundleIdentifier() : std::nullopt;
  return CaptureDenylist::contains(bundleId, denylist_);
}

std::string ContextReadLadder::precedingContext(TextClient* client, std::int64_t maxChars) {
  if (blocksPlainRead(client)) return {};
  return client_.precedingContext(client, maxChars);
}

std::string ContextReadLadder::followingContext(TextClient* client, std::int64_t maxChars) {
  if (blocksPlainRead(client)) return {};
  return client_.followingContext(client, maxChars);
}

bool ContextReadLadder::isSecureContext() { return secureInput_.probe(); }

ContextSnapshot ContextReadLadder::captureSnapshot(TextClient* client) {
  const std::optional<std::string> bundleId = client ? client->bundleIdentifier() : std::nullopt;
  const bool secure = secureInput_.probe();
  // The assembly drops the text again for a suppressed snapshot; not reading
  // it at all keeps a denylisted or secure field's text out of memory.
  std::string clientText;
  if (!secure && !CaptureDenylist::contains(bundleId, denylist_)) {
    clientText = client_.precedingContext(client, maxContextChars_);
  }
  return ContextSnapshot::assemble(bundleId, std::nullopt, clientText, std::nullopt, secure, false,
                                   maxContextChars_, denylist_);
}

}  // namespace brevanto
