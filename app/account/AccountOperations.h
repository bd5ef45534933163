#pragma once

// The account and dictionary operations the front ends, the settings pages
// and the command-line tool call: the account refresh with its reaction to
// a refusal, a renewed credential and a quota flip; the dictionary sync and
// the pull after sign-in; sign-in, local sign-out, removing a machine and
// deleting the cloud copy. The composition root owns one and forwards to
// it; everything it touches comes in as a seam.
//
// Calls block on the network (each request has its own time-out), so they
// run on a task, never on the main loop. Several may run at once; the last
// account write wins. Callbacks are called on the calling thread, with no
// lock held.
//
// Clearing the learning data leaves a mark in the user defaults; the next
// sync then deletes the cloud copy before it pushes, and the pull after
// sign-in skips, so the cleared words do not come back from the cloud.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/AccountClient.h"
#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountRecords.h"
#include "core/learning/BoostUpdate.h"
#include "core/learning/StoreError.h"
#include "core/learning/SyncRecords.h"
#include "core/llm/remote/RemoteChatTransport.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/Task.h"

namespace brevanto::account {

class AccountOperations {
 public:
  // Set by clearing the learning data; removed once the cloud copy is gone.
  static constexpr std::string_view cloudClearPendingKey = "BrevantoCloudDictionaryClearPending";
  static void noteLearningDataCleared(platform::DefaultsStore& defaults);
  // A pull that would pass the user dictionary's bounds (UserDictLimits).
  static std::string dictionaryFullMessage();

  struct Seams {
    platform::SecretStore* secrets = nullptr;
    platform::DefaultsStore* defaults = nullptr;
    remote::RemoteChatTransport* session = nullptr;
    std::string hostedBaseURL;
    // The user dictionary: both throw on a database failure.
    std::function<SyncRecords()> exportForSync;
    std::function<std::vector<BoostUpdate>(const SyncRecords&)> mergeFromSync;
    // The boost changes of one merge for the live overlay, all at once: a
    // pull may make thousands of words active.
    std::function<void(std::vector<BoostUpdate>)> applyBoosts;
    // The re-wiring after the credential or the quota state changed: the
    // selection hot key, the voice clients, the back-end resolution.
    std::function<void()> rewire;
    // A snapshot different from the one shown.
    std::function<void(const AccountState&)> accountChanged;
  };

  explicit AccountOperations(Seams seams);

  // The stored credential (empty: signed out) and its e-mail.
  std::string credential() const;
  std::optional<std::string> email() const;
  AccountState account() const;
  // Stores without telling anyone when equal to the snapshot shown.
  void setAccount(const AccountState& state);
  AccountClient client() const;
  // The hosted service as stored now, for the calls from here on (a running
  // engine follows `brevanto-account service`).
  void setHostedBaseURL(std::string baseURL);

  // The failure when the credential was refused or could not be stored;
  // then nothing changed and no one is told.
  [[nodiscard]] std::optional<AccountFailure> storeAccountCredential(std::string_view credential,
                                                                     std::string_view email);
  void clearAccountCredential();
  void afterCredentialChanged();

  void refreshAccount();
  std::optional<AccountFailure> syncDictionary();
  void pullDictionaryAfterSignIn();
  // The refresh followed by the sync, as at launch.
  [[nodiscard]] runtime::Task<void> startLaunchTask();

  std::optional<AccountFailure> requestCode(std::string_view typedEmail);
  // Verifies, stores the credential, refreshes and pulls the cloud copy. A
  // credential that is not stored is a failed sign-in.
  std::optional<AccountFailure> signIn(std::string_view typedEmail, std::string_view typedCode,
                                       std::string_view deviceID, std::string_view deviceName);
  // On this machine only: the service keeps the machine in its list.
  void signOut();
  // Removing this machine also signs out here; then the account is read
  // again.
  std::optional<AccountFailure> revokeDevice(const AccountDevice& device);
  // The local dictionary is not touched; then the account is read again.
  std::optional<AccountFailure> deleteCloudDictionary();

 private:
  // A failure only when the merge would pass the dictionary's bounds.
  std::optional<AccountFailure> applyPulled(const SyncRecords& records);

  Seams seams_;
  // The store for the service in use, copied out under the lock.
  AccountCredentialStore credentials() const;

  AccountCredentialStore credentials_;
  mutable std::mutex mutex_;  // guards account_, credentials_ and seams_.hostedBaseURL
  AccountState account_ = AccountState::signedOut;
};

}  // namespace brevanto::account
