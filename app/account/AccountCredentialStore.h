#pragma once

// The account credential and the e-mail it was issued for, kept in the
// secret store (owner-only files on Linux), never in the user defaults.
// Nothing here logs the credential; a failed read counts as signed out and
// logs only the error number.
//
// A credential belongs to the service that issued it: the base URL it was
// stored for is kept beside it, and a store made for another service reads
// it as no credential, so a changed service address (by the tool, by hand
// in defaults.json) never receives it. One stored before the service was
// kept beside it counts as the production service's.
//
// A credential goes into the "Authorization" header of every request as it
// is, so one that could not (a line break, a NUL, an escape, a space, more
// than maxCredentialBytes) is refused before it replaces the stored one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/account/AccountRecords.h"
#include "platform/SecretStore.h"

namespace brevanto::account {

class AccountCredentialStore {
 public:
  static constexpr std::string_view credentialAccount = "hosted-account-credential";
  static constexpr std::string_view emailAccount = "hosted-account-email";
  static constexpr std::string_view serviceAccount = "hosted-account-service";
  static constexpr std::size_t maxCredentialBytes = 8192;

  // `service`: the hosted base URL this process talks to.
  AccountCredentialStore(platform::SecretStore& secrets, std::string service);

  // Visible ASCII only (the characters of a bearer token and more), at
  // least one, at most maxCredentialBytes.
  static bool isUsableCredential(std::string_view credential) noexcept;

  // Empty when none is stored, or when it was issued by another service.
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
  // The service the stored credential was issued by.
  std::string storedService() const;
  void restore(const std::optional<std::string>& email, const std::optional<std::string>& service);

  platform::SecretStore* secrets_;
  std::string service_;
};

}  // namespace brevanto::account
