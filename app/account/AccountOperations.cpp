/*
 * Coordinates sign-in, the account snapshot and dictionary sync, using AccountClient for the
 * network and AccountCredentialStore for the secrets. The mutex guards the snapshot, the
 * credential store object and the base URL; methods copy what they need under it and do network,
 * storage and callback work unlocked. Changes to the snapshot go through setAccount(), which
 * notifies listeners, while credential and quota changes call the rewire seam. A flag in the
 * defaults remembers that local learning data was cleared until the cloud copy has been deleted
 * too.
 */
#include "app/account/AccountOperations.h"

#include <exception>

#include "core/diagnostics/BrevantoLog.h"
#include "core/learning/UserDictStore.h"

namespace brevanto::account {
namespace {

const AccountFailure& localReadFailure() {
  static const AccountFailure failure{"local_read", "读不到本机词库。", {}};
  return failure;
}

}  // namespace

// Only sets the flag. The next syncDictionary() deletes the cloud copy before pushing, and until
// then pullDictionaryAfterSignIn() fetches nothing.
void AccountOperations::noteLearningDataCleared(platform::DefaultsStore& defaults) {
  defaults.setBoolean(cloudClearPendingKey, true);
}

// The store is built from seams_, so seams_ has to be declared before credentials_ in the class,
// and its secrets pointer must not be null.
AccountOperations::AccountOperations(Seams seams) : seams_(std::move(seams)), credentials_(*seams_.secrets, seams_.hostedBaseURL) {}

// Returns a copy, so that slow secret-store access happens without holding the mutex.
AccountCredentialStore AccountOperations::credentials() const {
  std::lock_guard lock(mutex_);
  return credentials_;
}

std::string AccountOperations::credential() const { return credentials().credential(); }

std::optional<std::string> AccountOperations::email() const { return credentials().email(); }

AccountState AccountOperations::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

void AccountOperations::setAccount(const AccountState& state) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged snapshot sends no notification, so repeated refreshes stay quiet.
    if (account_ == state) return;
    account_ = state;
  }
  // Called after the lock is released, so a listener can call account() without blocking on this
  // thread's own lock.
  if (seams_.accountChanged) seams_.accountChanged(state);
}

// Each call gets a client for the base URL of that moment; a later address change does not affect
// a request under way.
AccountClient AccountOperations::client() const {
  std::string baseURL;
  {
    std::lock_guard lock(mutex_);
    baseURL = seams_.hostedBaseURL;
  }
  return AccountClient(std::move(baseURL), *seams_.session);
}

void AccountOperations::setHostedBaseURL(std::string baseURL) {
  std::lock_guard lock(mutex_);
  // The stored credential is read for the new service, which holds none
  // unless it issued it.
  credentials_ = AccountCredentialStore(*seams_.secrets, baseURL);
  // Moved only now, after the store above has taken its own copy.
  seams_.hostedBaseURL = std::move(baseURL);
}

std::optional<AccountFailure> AccountOperations::storeAccountCredential(std::string_view credential,
                                                                        std::string_view email) {
  if (std::optional<AccountFailure> failure = credentials().store(credential, email)) return failure;
  // Reached only when the credential is stored, so the rewire never runs for a failed sign-in.
  afterCredentialChanged();
  return std::nullopt;
}

// Does not rewire: refreshAccount() and signOut() update the snapshot first and then do so
// themselves.
void AccountOperations::clearAccountCredential() { credentials().clear(); }

void AccountOperations::afterCredentialChanged() {
  if (seams_.rewire) seams_.rewire();
}

// Brings the snapshot in line with the service. It may erase the credential, replace it with a
// renewed one, or keep it when the service cannot be reached.
void AccountOperations::refreshAccount() {
  const std::string stored = credential();
  if (stored.empty()) {
    setAccount(AccountState::signedOut);
    return;
  }
  const AccountState reply = client().account(stored);
  // A decoded account has an address, since decodeAccount() requires one. Neither an address nor
  // the unreachable mark therefore means a refusal.
  if (!reply.email && !reply.isUnreachable) {
    clearAccountCredential();
    setAccount(AccountState::signedOut);
    afterCredentialChanged();
    return;
  }
  // A renewed credential that is refused or cannot be stored leaves the
  // current one in use.
  if (reply.renewedKey && !reply.renewedKey->empty() && !credentials().replaceCredential(*reply.renewedKey)) {
    // replaceCredential() returns none on success, so this runs only once the renewed credential
    // is in the store.
    afterCredentialChanged();
  }
  bool wasExhausted = false;
  {
    // Must be read before setAccount() overwrites the snapshot it comes from.
    std::lock_guard lock(mutex_);
    wasExhausted = account_.isQuotaExhausted();
  }
  // An unreachable result is published too, though the credential stays stored.
  setAccount(reply);
  const bool exhausted = reply.isQuotaExhausted();
  // Rewires on a change in either direction, not on every refresh: exhausted to exhausted does
  // nothing.
  if (exhausted != wasExhausted) {
    BrevantoLog::model().notice("cloud quota flipped exhausted=%{bool}d — rebuilding backend", exhausted);
    afterCredentialChanged();
  }
}

// The order is fixed: read the local records, carry out a pending cloud deletion, push, pull,
// merge. The first failure ends the sync and is returned. Being signed out is not a failure.
std::optional<AccountFailure> AccountOperations::syncDictionary() {
  const std::string stored = credential();
  if (stored.empty()) return std::nullopt;
  SyncRecords local;
  try {
    // Done before any request, so an unreadable local dictionary leaves the cloud copy untouched.
    local = seams_.exportForSync();
  } catch (const std::exception&) {
    return localReadFailure();
  }
  const AccountClient service = client();
  if (seams_.defaults->boolean(cloudClearPendingKey).value_or(false)) {
    if (std::optional<AccountFailure> failure = service.deleteDictionary(stored)) return failure;
    // Removed only after the deletion succeeded; otherwise the flag remains and the next sync
    // tries again.
    seams_.defaults->remove(cloudClearPendingKey);
  }
  if (std::optional<AccountFailure> failure = service.pushDictionary(stored, local.words, local.pairs)) return failure;
  AccountResult<SyncRecords> pulled = service.pullDictionary(stored);
  if (const AccountFailure* failure = failureOf(pulled)) return *failure;
  return applyPulled(std::get<SyncRecords>(pulled));
}

void AccountOperations::pullDictionaryAfterSignIn() {
  const std::string stored = credential();
  if (stored.empty()) return;
  // What was cleared here stays cleared until the next sync empties the cloud.
  if (seams_.defaults->boolean(cloudClearPendingKey).value_or(false)) return;
  AccountResult<SyncRecords> pulled = client().pullDictionary(stored);
  // Dropped on purpose: the sign-in itself has succeeded by now, and signIn() would have no use
  // for this failure.
  if (failureOf(pulled)) return;
  static_cast<void>(applyPulled(std::get<SyncRecords>(pulled)));
}

std::string AccountOperations::dictionaryFullMessage() {
  const UserDictLimits limits;
  // 万 is ten thousand, hence the division: a limit of 50,000 would read as 5. A remainder is cut
  // off.
  return "云端词库合并进来会超过本机词库的上限（" + std::to_string(limits.words / 10'000) + " 万个词、" +
         std::to_string(limits.pairs / 10'000) + " 万条纠错记录），这次没有合并。";
}

// Returns a failure only when the merge would overfill the dictionary; other merge errors end as
// none, like success.
std::optional<AccountFailure> AccountOperations::applyPulled(const SyncRecords& records) {
  std::vector<BoostUpdate> updates;
  try {
    updates = seams_.mergeFromSync(records);
  } catch (const StoreError& error) {
    // Past the dictionary's bounds: nothing was merged, and the user is
    // told why; any other failure of the merge is dropped.
    if (error.kind() != StoreError::Kind::full) return std::nullopt;
    BrevantoLog::learn().error("dictionary pull refused: %{public}s", error.what());
    return AccountFailure{"dictionary_full", dictionaryFullMessage(), {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Boosts are passed on only after the merge has returned, so a refused merge changes none of
  // them.
  if (seams_.applyBoosts && !updates.empty()) seams_.applyBoosts(std::move(updates));
  return std::nullopt;
}

runtime::Task<void> AccountOperations::startLaunchTask() {
  // The task captures `this`, so the object must outlive it.
  return runtime::spawn([this] {
    // Comes first so that the sync uses a renewed credential, or does nothing when the refresh
    // found the old one refused.
    refreshAccount();
    static_cast<void>(syncDictionary());
  });
}

std::optional<AccountFailure> AccountOperations::requestCode(std::string_view typedEmail) {
  // Normalised just as in signIn(), so the service sees the same address in both steps.
  return client().requestCode(normalisedEmail(typedEmail));
}

std::optional<AccountFailure> AccountOperations::signIn(std::string_view typedEmail, std::string_view typedCode,
                                                        std::string_view deviceID, std::string_view deviceName) {
  const AccountClient service = client();
  AccountResult<AccountClient::VerifiedLogin> login =
      service.verify(normalisedEmail(typedEmail), normalisedCode(typedCode), deviceID, deviceName);
  if (const AccountFailure* failure = failureOf(login)) return *failure;
  const AccountClient::VerifiedLogin& verified = std::get<AccountClient::VerifiedLogin>(login);
  // Stores the address the service returned, not the one typed.
  if (std::optional<AccountFailure> failure = storeAccountCredential(verified.credential, verified.email)) {
    return failure;
  }
  // From here on the sign-in counts as done: an unreachable service or a failed pull no longer
  // changes the result.
  refreshAccount();
  pullDictionaryAfterSignIn();
  return std::nullopt;
}

// Purely local, with no request to the service. The credential goes before the rewire, so whatever
// is rebuilt no longer finds it.
void AccountOperations::signOut() {
  clearAccountCredential();
  setAccount(AccountState::signedOut);
  afterCredentialChanged();
}

std::optional<AccountFailure> AccountOperations::revokeDevice(const AccountDevice& device) {
  AccountResult<std::vector<AccountDevice>> remaining = client().revokeDevice(credential(), device.deviceID);
  // Only the failure matters here; the device list itself is fetched again by refreshAccount().
  if (const AccountFailure* failure = failureOf(remaining)) return *failure;
  if (device.thisDevice) signOut();
  // After signing out this finds no credential and stops without a request.
  refreshAccount();
  return std::nullopt;
}

std::optional<AccountFailure> AccountOperations::deleteCloudDictionary() {
  std::optional<AccountFailure> failure = client().deleteDictionary(credential());
  // The cloud copy is gone, so a deletion still pending from an earlier clearing is settled as
  // well.
  if (!failure) seams_.defaults->remove(cloudClearPendingKey);
  refreshAccount();
  return failure;
}

}  // namespace brevanto::account
