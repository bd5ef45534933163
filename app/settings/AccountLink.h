#pragma once

// The account page's and the sign-in sheet's way to the hosted account.
// The settings program signs in, reads the account, removes machines and
// deletes the cloud copy through account operations of its own, over the
// stores the engine reads (the credential in the secret store, the user
// defaults, the user dictionary). A running engine is told after the
// credential changed (it re-reads the account, and after a sign-in pulls
// the cloud dictionary into its live overlay), and a dictionary sync is
// left to it, so what it merges is boosted at once. Without an engine all
// of it happens here, as the engine would do it at its next start.
//
// Operations block on the network, so each runs on a task of its own; its
// `done` comes on the main loop, never after the link is gone. Main thread
// only.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/account/AccountOperations.h"
#include "app/settings/SettingsContext.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/SecretStore.h"
#include "platform/runtime/Task.h"

namespace brevanto::settings {

class AccountLink {
 public:
  using Done = std::function<void(std::optional<account::AccountFailure> failure)>;

  // `session` none: the real HTTP transport.
  explicit AccountLink(SettingsContext& context, remote::RemoteChatTransport* session = nullptr);
  ~AccountLink();
  AccountLink(const AccountLink&) = delete;
  AccountLink& operator=(const AccountLink&) = delete;

  // The stored sign-in's e-mail; none when no credential is stored.
  std::optional<std::string> identity() const;
  bool hasCredential() const;
  // The last snapshot read (signed out until the first read).
  const account::AccountState& account() const noexcept { return account_; }
  const remote::HostedBackend::Environment& hostedEnvironment() const noexcept { return hosted_; }

  void refresh(std::function<void()> done);
  void sync(Done done);
  void revoke(const account::AccountDevice& device, Done done);
  void deleteCloudDictionary(Done done);
  // On this machine only; at once.
  void signOut();
  void requestCode(const std::string& typedEmail, Done done);
  // Verifies and stores the credential, re-reads the account and pulls the
  // cloud dictionary.
  void signIn(const std::string& typedEmail, const std::string& typedCode, Done done);

  // The ⌘⌥I switch (on when never set); a running engine stores it and
  // registers or releases the hot key at once.
  bool selectionHotkeyEnabled() const;
  void setSelectionHotkeyEnabled(bool on);

  // Told on the main loop when the snapshot or the stored sign-in changed.
  std::function<void()> onChange;

 private:
  bool engineRunning() const;
  // Runs `work` on a task; `finish` on the main loop with its result.
  void run(std::function<std::optional<account::AccountFailure>()> work, Done finish);
  // The engine re-reads the account (and pulls after a sign-in); `then`
  // runs when it answered, or at once without an engine.
  void tellEngine(bool signedIn, std::function<void()> then);
  void publish();
  void syncHere(Done done);

  SettingsContext& context_;
  remote::HostedBackend::Environment hosted_;
  std::unique_ptr<platform::FileSecretStore> secrets_;
  std::unique_ptr<remote::RemoteChatTransport> ownSession_;
  std::unique_ptr<account::AccountOperations> operations_;
  account::AccountState account_ = account::AccountState::signedOut;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: joined before what they use goes.
  std::vector<runtime::Task<void>> tasks_;
};

}  // namespace brevanto::settings
