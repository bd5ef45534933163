#include "app/account/AccountCredentialStore.h"

#include <algorithm>
#include <cerrno>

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

AccountCredentialStore::AccountCredentialStore(platform::SecretStore& secrets) : secrets_(&secrets) {}

bool AccountCredentialStore::isUsableCredential(std::string_view credential) noexcept {
  return !credential.empty() && credential.size() <= maxCredentialBytes &&
         std::all_of(credential.begin(), credential.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

std::string AccountCredentialStore::credential() const {
  return readLogged(*secrets_, credentialAccount).value_or("");
}

std::optional<std::string> AccountCredentialStore::email() const {
  if (credential().empty()) return std::nullopt;
  return readLogged(*secrets_, emailAccount);
}

std::optional<AccountFailure> AccountCredentialStore::store(std::string_view credential, std::string_view email) {
  if (!isUsableCredential(credential)) return refusedCredential();
  const std::optional<std::string> earlierEmail = readLogged(*secrets_, emailAccount);
  try {
    secrets_->write(email, emailAccount);
  } catch (const platform::SecretStoreError& error) {
    return writeFailure(error);
  }
  try {
    secrets_->write(credential, credentialAccount);
    return std::nullopt;
  } catch (const platform::SecretStoreError& error) {
    // The earlier credential stays; so must the address it goes with. When
    // that cannot be written back either (a full disk), nothing is kept:
    // removing needs no space, and a mismatched pair would show the wrong
    // account as signed in.
    try {
      if (earlierEmail) {
        secrets_->write(*earlierEmail, emailAccount);
      } else {
        secrets_->remove(emailAccount);
      }
    } catch (const platform::SecretStoreError&) {
      clear();
    }
    return writeFailure(error);
  }
}

std::optional<AccountFailure> AccountCredentialStore::replaceCredential(std::string_view credential) {
  if (!isUsableCredential(credential)) return refusedCredential();
  try {
    secrets_->write(credential, credentialAccount);
    return std::nullopt;
  } catch (const platform::SecretStoreError& error) {
    return writeFailure(error);
  }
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
