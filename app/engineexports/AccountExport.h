#pragma once

// The engine's "Account" interface. The settings program signs in and out
// over the same secret store the engine reads; afterwards it tells the
// engine, which re-wires (the hosted back-end resolves again with the new
// credential), reads the account again and, after a sign-in, pulls the
// cloud dictionary into its live overlay. The dictionary sync runs here for
// the same reason. No credential crosses the bus.
//
//   CredentialChanged(b signedIn)    answers when done
//   SyncDictionary() -> (ss)         the failure's code and message, or two empty texts
//   SetSelectionHotkeyEnabled(b)     the ⌘⌥I switch, stored and (un)registered at once
//   RefreshAccount()                 reads the account again (a quota flip re-wires); answers when done

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "app/account/AccountRecords.h"
#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"

namespace brevanto {

inline constexpr std::string_view accountArea = "Account";

std::optional<account::AccountFailure> decodeSyncFailure(GVariant* reply);

bool addAccountInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem);

}  // namespace brevanto
