#pragma once

// Where endpoint API keys live: a secret store (the file store on Linux) with
// one account per endpoint profile. The service is the bundle identifier, the
// same text as the log subsystem.

#include <string>
#include <string_view>

#include "platform/BundleIdentifier.h"
#include "platform/SecretStore.h"
#include "platform/Uuid.h"

namespace brevanto::remote {

using RemoteSecretStore = platform::SecretStore;
using SecretStoreError = platform::SecretStoreError;

struct RemoteSecretAccounts {
  static constexpr std::string_view service = platform::kBundleIdentifier;
  // The one account of the layout that predates profiles.
  static constexpr std::string_view legacyAccount = "remote-llm-api-key";
  // "remote-llm-api-key." and the identifier's canonical upper-case text.
  static std::string account(const platform::Uuid& profileID) {
    return std::string(legacyAccount) + "." + profileID.text();
  }
};

}  // namespace brevanto::remote
