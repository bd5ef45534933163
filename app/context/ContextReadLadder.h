#pragma once

// The application's one context reader. It reads the text around the caret
// from a ladder of sources, each only when the privacy gates allow:
//   1. the client's own text through the input-method framework
//      (ClientContextReader);
//   2. the focused field over accessibility (a FocusedFieldReading);
//   3. the caret's text over accessibility plus a budgeted walk of the
//      window around it (a CaretContextReading).
// The plain reads use the first rung only; the commit snapshot reads the
// first two and lets the accessibility text win when a field was read; the
// rich context reads the third. The gates: secure input, the capture
// denylist, the input method's own application (by identifier, and by being
// the active application), the accessibility trust of the process and the
// secure-field markers of the focused element. Main thread only; the rich
// read answers on the main loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/context/ClientContextReader.h"
#include "app/context/FocusedField.h"
#include "app/context/SecureInputMonitor.h"
#include "core/context/CaptureDenylist.h"
#include "core/wire/ContextReading.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class ContextReadLadder final : public ContextReading {
 public:
  // The defaults key that turns the window text of rich reads off.
  static constexpr std::string_view windowContextEnabledKey = "BrevantoWindowContextEnabled";

  // The accessibility rungs and the gates that only they need.
  struct Accessibility {
    std::shared_ptr<FocusedFieldReading> fieldReader;
    std::shared_ptr<CaretContextReading> caretReader;
    // Where the rich read's answer is delivered.
    runtime::MainLoop* mainLoop = nullptr;
    // On Linux no permission guards the accessibility bus: trusted unless
    // told otherwise.
    std::function<bool()> isAXTrusted = [] { return true; };
    std::optional<std::string> ownBundleID;
    // Whether the input method's own application is the active one.
    std::function<bool()> isServingSelf = [] { return false; };
    // Read for the window-context switch on every rich read; the user's
    // standard defaults when null.
    platform::DefaultsStore* defaults = nullptr;
    // The commit snapshot leaves the field out and a caller completes it
    // later off the main thread (completeSnapshot): a key reply never waits
    // on another application.
    bool deferFieldRead = false;
    // The application the input method serves now, asked when a rich read
    // starts (any thread): the read gives nothing for a field of another
    // application, or while that is unknown. No check when null.
    std::function<std::optional<std::string>()> servedApplication;
    // Whether a field of `application` belongs to the served one; thread-safe.
    std::function<bool(std::string_view served, std::string_view application)> sameApplication =
        [](std::string_view served, std::string_view application) { return served == application; };
  };

  // The client rung only.
  ContextReadLadder(ClientContextReader client, SecureInputMonitor secureInput = SecureInputMonitor(),
                    CaptureDenylist::Set denylist = CaptureDenylist::defaults(),
                    std::int64_t maxContextChars = 200);
  ContextReadLadder(ClientContextReader client, Accessibility accessibility,
                    SecureInputMonitor secureInput = SecureInputMonitor(),
                    CaptureDenylist::Set denylist = CaptureDenylist::defaults(),
                    std::int64_t maxContextChars = 200);

  // The client's text, at most `maxChars` characters; empty while secure
  // input is on or for a denylisted application.
  std::string precedingContext(TextClient* client, std::int64_t maxChars) override;
  std::string followingContext(TextClient* client, std::int64_t maxChars) override;
  bool isSecureContext() override;
  // The commit's context: the focused field's text over accessibility when
  // the gates let it be read, else the client's; suppressed as the capture
  // rules decide. Blocks while the field is read (bounded by the reader),
  // unless field reads are deferred: then the client's text only.
  ContextSnapshot captureSnapshot(TextClient* client) override;
  // A deferred snapshot with the focused field read in, as captureSnapshot
  // would have made it (the same gates). Any thread (the field reader's
  // calls are thread-safe); blocks while the field is read.
  ContextSnapshot completeSnapshot(const ContextSnapshot& clientOnly);
  // The caret's surroundings over accessibility with the window text, or
  // nothing; `reply` runs on the main loop.
  void richContext(std::int64_t maxBefore, std::int64_t maxAfter, RichContextReply reply) override;

  // 120 characters, or 0 when the key holds false.
  static std::int64_t windowContextBudget(const platform::DefaultsStore& defaults);

 private:
  bool blocksPlainRead(TextClient* client);
  bool mayReadField(const std::optional<std::string>& bundleId, bool denylisted) const;

  ClientContextReader client_;
  std::optional<Accessibility> accessibility_;
  SecureInputMonitor secureInput_;
  CaptureDenylist::Set denylist_;
  std::int64_t maxContextChars_;
};

}  // namespace brevanto
