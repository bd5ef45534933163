/*
 * Turns the account link's state into the texts and rows of the account page and reports changes
 * through onChange. Removing a machine, syncing and deleting the cloud copy share one busy flag: a
 * second request is dropped while one runs, and a failure message stays until the next one starts.
 * The identity shown is a copy kept here, so it has to be re-read after a step that may change the
 * stored sign-in. Callbacks hold a weak flag and do nothing once the model is gone.
 */
#include "app/settings/AccountPageModel.h"

#include <utility>
#include "platform/LinuxWording.h"

namespace brevanto::settings {

// Inserts commas from the right: 1234567 gets one at 4, then one at 1, giving 1,234,567. The index
// is signed so that it can drop below zero and end the loop, as with 42, where it starts at -1.
std::string groupedDigits(std::int64_t value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return negative ? "-" + digits : digits;
}

AccountPageModel::AccountPageModel(SettingsContext& context, remote::RemoteChatTransport* session)
    : context_(context), link_(context, session) {
  link_.onChange = [this] { changed(); };
  context_.developerMode.observe([alive = std::weak_ptr<bool>(alive_), this](const bool&) {
    if (!alive.expired()) changed();
  });
}

// The stored identity is shown at once; the network read follows and reports again when it comes
// back.
void AccountPageModel::appeared() {
  rereadIdentity();
  changed();
  refresh();
}

void AccountPageModel::rereadIdentity() { identity_ = link_.identity(); }

std::optional<std::string> AccountPageModel::testServerNotice() const {
  const auto& label = link_.hostedEnvironment().label;
  if (!label) return std::nullopt;
  return std::string(wording::testServerNoticeHead.onLinux) + *label + "。在这里拿到的登录凭证在正式环境无效，" + "反过来也一样。";
}

std::optional<std::string> AccountPageModel::testServerDeveloperLine() const {
  if (!link_.hostedEnvironment().label || !context_.developerMode.isOn()) return std::nullopt;
  return std::string("要回到正式服务器：删掉 defaults.json 里的 \"BrevantoHostedBaseURL\"，再重启输入法（这个键只在启动时读一次）。");
}

std::vector<AccountPageModel::DeviceRow> AccountPageModel::deviceRows() const {
  std::vector<DeviceRow> rows;
  for (const account::AccountDevice& device : link_.account().devices) {
    DeviceRow row{device, device.name + (device.thisDevice ? "（这台）" : ""), std::nullopt};
    if (device.lastSeenAt) {
      // A date that cannot be put into words is shown as it came.
      row.lastSeenLine = "最近使用 " + account::chineseDate(*device.lastSeenAt).value_or(*device.lastSeenAt);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string AccountPageModel::dictionaryLine() const {
  const account::AccountState& state = link_.account();
  // One missing count is enough for the placeholder; a count of zero is shown as 0.
  if (!state.dictionaryWords || !state.dictionaryPairs) return std::string(noDictionaryText);
  return "服务器上存着 " + groupedDigits(*state.dictionaryWords) + " 个词、" + groupedDigits(*state.dictionaryPairs) +
         " 条纠错记录。";
}

void AccountPageModel::refresh() {
  if (!link_.hasCredential()) return;
  link_.refresh([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    rereadIdentity();
    changed();
  });
}

void AccountPageModel::signOut() {
  link_.signOut();
  rereadIdentity();
  changed();
}

void AccountPageModel::startBusy() {
  busy_ = true;
  problem_.reset();
  changed();
}

void AccountPageModel::endBusy(const std::optional<account::AccountFailure>& failure) {
  if (failure) problem_ = failure->message;
  // Cleared before the notice, so a page redrawn from it can already start the next action.
  busy_ = false;
  changed();
}

// Taken by value: startBusy notifies the page, and a row list rebuilt there could free a device
// passed by reference.
void AccountPageModel::revoke(account::AccountDevice device) {
  if (busy_) return;
  startBusy();
  link_.revoke(device, [this, alive = std::weak_ptr<bool>(alive_)](std::optional<account::AccountFailure> failure) {
    if (alive.expired()) return;
    // After a removal the operations read the account again themselves.
    if (!failure) rereadIdentity();
    endBusy(failure);
  });
}

void AccountPageModel::sync() {
  if (busy_) return;
  startBusy();
  link_.sync([this, alive = std::weak_ptr<bool>(alive_)](std::optional<account::AccountFailure> failure) {
    if (alive.expired()) return;
    endBusy(failure);
  });
}

void AccountPageModel::forgetDictionary() {
  if (busy_) return;
  startBusy();
  link_.deleteCloudDictionary([this, alive = std::weak_ptr<bool>(alive_)](std::optional<account::AccountFailure> failure) {
    if (alive.expired()) return;
    endBusy(failure);
  });
}

void AccountPageModel::showSignIn() {
  signingIn_ = true;
  changed();
}

void AccountPageModel::signInClosed() {
  signingIn_ = false;
  changed();
}

void AccountPageModel::signedIn() {
  rereadIdentity();
  changed();
  refresh();
}

bool AccountPageModel::selectionHotkeyEnabled() const { return link_.selectionHotkeyEnabled(); }

void AccountPageModel::setSelectionHotkeyEnabled(bool on) {
  link_.setSelectionHotkeyEnabled(on);
  changed();
}

void AccountPageModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
