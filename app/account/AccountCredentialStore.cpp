#include "app/account/AccountCredentialStore.h"

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::account {
namespace {

std::optional<std::string> readLogged(platform::SecretStore& secrets, std::string_view account) {
  try {
    return secrets.read(account);
  } catch (const platform::SecretStoreError& error) {
    BrevantoLog::model().error("account secret read failed status=%{public}s", error.logToken().c_str());
  }
  return std::nullopt;
}

}  // namespace

AccountCredentialStore::AccountCredentialStore(platform::SecretStore& secrets) : secrets_(&secrets) {}

std::string AccountCredentialStore::credential() const {
  return readLogged(*secrets_, credentialAccount).value_or("");
}

std::optional<std::string> AccountCredentialStore::email() const {
  if (credential().empty()) return std::nullopt;
  return readLogged(*secrets_, emailAccount);
}

bool AccountCredentialStore::store(std::string_view credential, std::string_view email) {
  try {
    secrets_->write(email, emailAccount);
    secrets_->write(credential, credentialAccount);
    return true;
  } catch (const platform::SecretStoreError& error) {
    BrevantoLog::model().error("account credential write failed status=%{public}s", error.logToken().c_str());
  }
  return false;
}

bool AccountCredentialStore::replaceCredential(std::string_view credential) {
  try {
    secrets_->write(credential, credentialAccount);
    return true;
  } catch (const platform::SecretStoreError& error) {
    BrevantoLog::model().error("account credential write failed status=%{public}s", error.logToken().c_str());
  }
  return false;
}

void AccountCredentialStore::clear() {
  for (const std::string_view account : {credentialAccount, emailAccount}) {
    try {
      secrets_->remove(account);
    } catch (const platform::SecretStoreError& error) {
      BrevantoLog::model().error("account secret removal failed status=%{public}s", error.logToken().c_str());
    }
  }
}

}  // namespace brevanto::account
