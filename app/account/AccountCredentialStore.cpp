/*
 * Keeps the credential, its e-mail address and the issuing service as three separate entries in
 * the secret store. Because they cannot be written in one step, store() saves the old address and
 * service first, writes the credential last and calls restore() when a write fails. Reading goes
 * the other way: credential() hands out the secret only if the service entry matches this
 * process's own, and email() depends on that answer. Store errors are caught here and become log
 * lines, empty values or an AccountFailure.
 */
#include "app/account/AccountCredentialStore.h"

#include <algorithm>
#include <cerrno>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/remote/HostedBackend.h"

namespace brevanto::account {
namespace {

// Turns a read error into none after logging it, so the readers need no error path of their own.
std::optional<std::string> readLogged(platform::SecretStore& secrets, std::string_view account) {
  try {
    return secrets.read(account);
  } catch (const platform::SecretStoreError& error) {
    BrevantoLog::model().error("account secret read failed status=%{public}s", error.logToken().c_str());
  }
  return std::nullopt;
}

// Gives the common errno values a wording the user can act on; others show the error's log token.
std::string reasonOf(const platform::SecretStoreError& error) {
  switch (error.code()) {
    case ENOSPC:
    case EDQUOT: return "磁盘满了";
    case EROFS: return "磁盘是只读的";
    case EACCES:
    case EPERM: return "没有写入的权限";
    default: return error.logToken();
  }
}

AccountFailure writeFailure(const platform::SecretStoreError& error) {
  BrevantoLog::model().error("account credential write failed status=%{public}s", error.logToken().c_str());
  return {"local_write", "没能把登录凭证存到这台机器上（" + reasonOf(error) + "），没有登录。", {}};
}

AccountFailure refusedCredential() {
  BrevantoLog::model().error("account credential refused: not usable in a request header");
  return AccountFailure::badResponse;
}

}  // namespace

AccountCredentialStore::AccountCredentialStore(platform::SecretStore& secrets, std::string service)
    : secrets_(&secrets), service_(std::move(service)) {}

std::string AccountCredentialStore::storedService() const {
  return readLogged(*secrets_, serviceAccount).value_or(std::string(remote::HostedBackend::baseURL));
}

bool AccountCredentialStore::isUsableCredential(std::string_view credential) noexcept {
  // The bounds shut out controls, space and DEL. Bytes from 0x80 up fail as well: where char is
  // signed they are negative and miss the lower bound, where it is unsigned they miss the upper
  // one.
  return !credential.empty() && credential.size() <= maxCredentialBytes &&
         std::all_of(credential.begin(), credential.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string AccountCredentialStore::credential() const {
  std::string stored = readLogged(*secrets_, credentialAccount).value_or("");
  // Returns before the service is compared, so the notice below is not logged when nothing is
  // stored.
  if (stored.empty()) return stored;
  // An exact text comparison: a base URL that differs by just a trailing slash counts as another
  // service.
  if (storedService() != service_) {
    BrevantoLog::model().notice("account credential not used: issued by another service");
    return {};
  }
  return stored;
}

std::optional<std::string> AccountCredentialStore::email() const {
  // Asks credential() first, so an address is not shown for a credential that is missing or
  // belongs to another service.
  if (credential().empty()) return std::nullopt;
  return readLogged(*secrets_, emailAccount);
}

std::optional<AccountFailure> AccountCredentialStore::store(std::string_view credential, std::string_view email) {
  if (!isUsableCredential(credential)) return refusedCredential();
  // Both old values must be read before the first write, as restore() has no other source for
  // them.
  const std::optional<std::string> earlierEmail = readLogged(*secrets_, emailAccount);
  const std::optional<std::string> earlierService = readLogged(*secrets_, serviceAccount);
  try {
    // The credential goes last. If any of the three writes throws, only the address and the
    // service have to be put back.
    secrets_->write(email, emailAccount);
    secrets_->write(service_, serviceAccount);
  } catch (const platform::SecretStoreError& error) {
    restore(earlierEmail, earlierService);
    return writeFailure(error);
  }
  try {
    secrets_->write(credential, credentialAccount);
    return std::nullopt;
  } catch (const platform::SecretStoreError& error) {
    restore(earlierEmail, earlierService);
    return writeFailure(error);
  }
}

// Leaves the address and service entries alone, so it suits only a renewal by the same service for
// the same account. With a single write there is nothing to roll back.
std::optional<AccountFailure> AccountCredentialStore::replaceCredential(std::string_view credential) {
  if (!isUsableCredential(credential)) return refusedCredential();
  try {
    secrets_->write(credential, credentialAccount);
    return std::nullopt;
  } catch (const platform::SecretStoreError& error) {
    return writeFailure(error);
  }
}

// The earlier credential stays; so must the address and the service it goes
// with. When they cannot be written back either (a full disk), nothing is
// kept: removing needs no space, and a mismatched set would show the wrong
// account as signed in, or send the credential to another service.
void AccountCredentialStore::restore(const std::optional<std::string>& email,
                                     const std::optional<std::string>& service) {
  try {
    for (const auto& [value, account] : {std::pair{&email, emailAccount}, std::pair{&service, serviceAccount}}) {
      // None means there was no earlier entry, so the new one is removed. After a failed first
      // sign-in, both are.
      if (*value) {
        secrets_->write(**value, account);
      } else {
        secrets_->remove(account);
      }
    }
  } catch (const platform::SecretStoreError&) {
    // Handles its own store errors, so a failing rollback still lets store() return the original
    // write failure.
    clear();
  }
}

void AccountCredentialStore::clear() {
  // The credential first: without it the others mean nothing.
  for (const std::string_view account : {credentialAccount, emailAccount, serviceAccount}) {
    // The try sits inside the loop so that one entry that cannot be removed does not keep the
    // others from going.
    try {
      secrets_->remove(account);
    } catch (const platform::SecretStoreError& error) {
      BrevantoLog::model().error("account secret removal failed status=%{public}s", error.logToken().c_str());
    }
  }
}

}  // namespace brevanto::account
