#pragma once

// The account tab: the test-server notice, the signed-out or signed-in view
// (which one depends only on whether a credential is stored, never on the
// account read), the machines of the account with their remove buttons,
// the cloud dictionary's counts with sync and delete, and the ⌘⌥I switch.
// One removal, sync or deletion at a time: while one runs (`busy`) their
// buttons and "刷新" are disabled. A failure's message stays until the
// next of them starts. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/AccountLink.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class AccountPageModel {
 public:
  struct DeviceRow {
    account::AccountDevice device;
    std::string title;                      // the name, "（这台）" after this machine's
    std::optional<std::string> lastSeenLine;  // "最近使用 3 月 5 日"
  };

  static constexpr std::string_view noDevicesText = "查不到设备列表，可能是网络不通。";
  static constexpr std::string_view noDictionaryText = "查不到词库状态。";

  explicit AccountPageModel(SettingsContext& context, remote::RemoteChatTransport* session = nullptr);

  AccountLink& link() noexcept { return link_; }

  // Re-reads the sign-in, then refreshes the account when one is stored.
  void appeared();
  const std::optional<std::string>& identity() const noexcept { return identity_; }
  bool busy() const noexcept { return busy_; }
  const std::optional<std::string>& problem() const noexcept { return problem_; }

  // The notice shown while a developer override of the hosted service is in
  // force; its developer line only in developer mode.
  std::optional<std::string> testServerNotice() const;
  std::optional<std::string> testServerDeveloperLine() const;

  std::vector<DeviceRow> deviceRows() const;
  // "服务器上存着 1,234 个词、5 条纠错记录。", or "查不到词库状态。".
  std::string dictionaryLine() const;

  void refresh();
  void signOut();
  void revoke(account::AccountDevice device);
  void sync();
  void forgetDictionary();

  bool isSigningIn() const noexcept { return signingIn_; }
  void showSignIn();
  void signInClosed();
  // The sheet's completion: re-reads the sign-in, then refreshes.
  void signedIn();

  bool selectionHotkeyEnabled() const;
  void setSelectionHotkeyEnabled(bool on);

  std::function<void()> onChange;

 private:
  void rereadIdentity();
  void startBusy();
  void endBusy(const std::optional<account::AccountFailure>& failure);
  void changed() const;

  SettingsContext& context_;
  AccountLink link_;
  std::optional<std::string> identity_;
  bool busy_ = false;
  std::optional<std::string> problem_;
  bool signingIn_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// 1234567 → "1,234,567".
std::string groupedDigits(std::int64_t value);

}  // namespace brevanto::settings
