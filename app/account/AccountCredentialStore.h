#pragma once

// The account credential and the e-mail it was issued for, kept in the
// secret store (owner-only files on Linux), never in the user defaults.
// Nothing here logs the credential; a failed read counts as signed out and
// logs only the error number.
//
// A credential goes into the "Authorization" header of every request as it
// is, so one that could not (a line break, a NUL, an escape, a space, more
// than maxCredentialBytes) is refused before it replaces the stored one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/AccountRecords.h"
#include "platform/SecretStore.h"

namespace brevanto::account {

class AccountCredentialStore {
 public:
  static constexpr std::string_view credentialAccount = "hosted-account-credential";
  static constexpr std::string_view emailAccount = "hosted-account-email";
  static constexpr std::size_t maxCredentialBytes = 8192;

  explicit AccountCredentialStore(platform::SecretStore& secrets);

  // Visible ASCII only (the characters of a bearer token and more), at
  // least one, at most maxCredentialBytes.
  static bool isUsableCredential(std::string_view credential) noexcept;

  // Empty when none is stored.
  std::string credential() const;
  std::optional<std::string> email() const;
  // Replaces the pair, or leaves what was stored and says why not (logged):
  // "bad_response" for an unusable credential, "local_write" when the
  // secret store could not keep it.
  std::optional<AccountFailure> store(std::string_view credential, std::string_view email);
  // Keeps the e-mail; the failure as for store().
  std::optional<AccountFailure> replaceCredential(std::string_view credential);
  void clear();

 private:
  platform::SecretStore* secrets_;
};

}  // namespace brevanto::account
