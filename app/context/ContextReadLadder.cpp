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

ContextReadLadder::ContextReadLadder(ClientContextReader client, Accessibility accessibility,
                                     SecureInputMonitor secureInput, CaptureDenylist::Set denylist,
                                     std::int64_t maxContextChars)
    : client_(std::move(client)),
      accessibility_(std::move(accessibility)),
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

bool ContextReadLadder::mayReadField(const std::optional<std::string>& bundleId, bool denylisted) const {
  return accessibility_ && accessibility_->fieldReader && !denylisted &&
         !(bundleId && accessibility_->ownBundleID && *bundleId == *accessibility_->ownBundleID) &&
         !accessibility_->isServingSelf() && accessibility_->isAXTrusted();
}

ContextSnapshot ContextReadLadder::captureSnapshot(TextClient* client) {
  const std::optional<std::string> bundleId = client ? client->bundleIdentifier() : std::nullopt;
  const bool secure = secureInput_.probe();
  const bool denylisted = CaptureDenylist::contains(bundleId, denylist_);

  std::optional<FocusedField> field;
  if (!accessibility_ || !accessibility_->deferFieldRead) {
    if (mayReadField(bundleId, denylisted)) {
      // Under secure input the field is still identified, but none of its
      // text is taken: the snapshot is suppressed and would drop it anyway.
      field = accessibility_->fieldReader->readFocusedField(secure ? 0 : maxContextChars_);
    }
  }
  const bool secureField = field && SecureFieldGuard::isSensitiveElement(field->markers);

  // The assembly drops the text again for a suppressed snapshot; not reading
  // it at all keeps a denylisted or secure field's text out of memory.
  std::string clientText;
  if (!secure && !denylisted) clientText = client_.precedingContext(client, maxContextChars_);
  std::optional<std::string_view> axText;
  if (field) axText = field->precedingText;
  return ContextSnapshot::assemble(bundleId, axText, clientText,
                                   field ? std::optional<FieldSignature>(field->signature) : std::nullopt,
                                   secure, secureField, maxContextChars_, denylist_);
}

ContextSnapshot ContextReadLadder::completeSnapshot(const ContextSnapshot& clientOnly) {
  const std::optional<std::string>& bundleId = clientOnly.appBundleId;
  if (!mayReadField(bundleId, CaptureDenylist::contains(bundleId, denylist_))) return clientOnly;
  const bool secure = secureInput_.probe();
  // As captureSnapshot would: under secure input identified, never read.
  const std::optional<FocusedField> field =
      accessibility_->fieldReader->readFocusedField(secure ? 0 : maxContextChars_);
  if (!field) return clientOnly;
  const bool secureField = field && SecureFieldGuard::isSensitiveElement(field->markers);
  std::optional<std::string_view> axText;
  if (field) axText = field->precedingText;
  return ContextSnapshot::assemble(bundleId, axText, clientOnly.before,
                                   field ? std::optional<FieldSignature>(field->signature) : std::nullopt,
                                   secure, secureField, maxContextChars_, denylist_);
}

std::int64_t ContextReadLadder::windowContextBudget(const platform::DefaultsStore& defaults) {
  const std::optional<bool> enabled = defaults.boolean(windowContextEnabledKey);
  return enabled == std::optional<bool>(false) ? 0 : 120;
}

void ContextReadLadder::richContext(std::int64_t maxBefore, std::int64_t maxAfter, RichContextReply reply) {
  if (!accessibility_ || !accessibility_->caretReader || accessibility_->mainLoop == nullptr ||
      accessibility_->isServingSelf()) {
    reply(std::nullopt);
    return;
  }
  const bool trusted = accessibility_->isAXTrusted();
  if (!ContextSnapshot::allowsRichContextRead(std::nullopt, secureInput_.probe(), false, trusted, denylist_)) {
    reply(std::nullopt);
    return;
  }
  const std::int64_t budget = windowContextBudget(
      accessibility_->defaults != nullptr ? *accessibility_->defaults : platform::DefaultsStore::standard());
  // Runs on the reader's queue: only thread-safe values are captured.
  // The field AT-SPI calls focused may still be another window's (the
  // focus has just moved): only the served application's is read.
  const bool checksApplication = static_cast<bool>(accessibility_->servedApplication);
  const std::optional<std::string> served =
      checksApplication ? accessibility_->servedApplication() : std::nullopt;
  CaretContextReading::IsAllowed isAllowed = [probe = secureInput_.probe, trusted, denylist = denylist_,
                                              checksApplication, served,
                                              same = accessibility_->sameApplication](const FocusedFieldIdentity& identity) {
    if (checksApplication && (!served || !identity.bundleId || !same || !same(*served, *identity.bundleId))) {
      return false;
    }
    return ContextSnapshot::allowsRichContextRead(identity.bundleId, probe(),
                                                  SecureFieldGuard::isSensitiveElement(identity.markers), trusted,
                                                  denylist);
  };
  runtime::MainLoop* loop = accessibility_->mainLoop;
  accessibility_->caretReader->readCaretContext(
      maxBefore, maxAfter, budget, std::move(isAllowed),
      [loop, reply = std::move(reply)](std::optional<RichContext> context) mutable {
        loop->post([reply = std::move(reply), context = std::move(context)]() mutable { reply(std::move(context)); });
      });
}

}  // namespace brevanto
