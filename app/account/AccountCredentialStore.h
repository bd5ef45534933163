#pragma once

// The account credential and the e-mail it was issued for, kept in the
// secret store (owner-only files on Linux), never in the user defaults.
// Nothing here logs the credential; a failed read counts as signed out and
// logs only the error number.

#include <optional>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"

namespace brevanto::account {

class AccountCredentialStore {
 public:
  static constexpr std::string_view credentialAccount = "hosted-account-credential";
  static constexpr std::string_view emailAccount = "hosted-account-email";

  explicit AccountCredentialStore(platform::SecretStore& secrets);

  // Empty when none is stored.
  std::string credential() const;
  std::optional<std::string> email() const;
  // Replaces the pair; false (logged) when it could not be stored.
  bool store(std::string_view credential, std::string_view email);
  // Keeps the e-mail; false (logged) when it could not be stored.
  bool replaceCredential(std::string_view credential);
  void clear();

 private:
  platform::SecretStore* secrets_;
};

}  // namespace brevanto::account
