#pragma once

// What the hosted account service tells us, as plain values: the account
// snapshot, one signed-in machine, and the failure of an account call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::account {

struct AccountDevice {
  std::string deviceID;
  std::string name;
  std::optional<std::string> createdAt;
  std::optional<std::string> lastSeenAt;
  bool thisDevice = false;

  friend bool operator==(const AccountDevice&, const AccountDevice&) = default;
};

// Signed in when `email` is present; otherwise unreachable (the credential
// stays) or signed out, told apart by `isUnreachable`. Holds `renewedKey`, a
// credential: never log or print a snapshot whole.
struct AccountState {
  std::optional<std::string> email;
  std::optional<std::int64_t> requestsToday;
  std::optional<std::int64_t> quotaChars;
  std::optional<std::int64_t> usedChars;
  std::optional<std::string> resetsAt;
  std::vector<AccountDevice> devices;
  std::optional<std::int64_t> dictionaryWords;
  std::optional<std::int64_t> dictionaryPairs;
  std::optional<std::string> renewedKey;
  bool isUnreachable = false;

  static const AccountState signedOut;
  static const AccountState unreachable;

  // A positive quota reached by the characters used.
  bool isQuotaExhausted() const noexcept;

  friend bool operator==(const AccountState&, const AccountState&) = default;
};

struct AccountFailure {
  std::string code;
  std::string message;  // shown to the user as it stands
  std::vector<AccountDevice> devices;

  static const AccountFailure offline;
  // A reply that says nothing this client can use.
  static const AccountFailure badResponse;

  friend bool operator==(const AccountFailure&, const AccountFailure&) = default;
};

// "3 月 5 日" for a text beginning "2026-03-05" in 2026, "2026 年 3 月 5 日"
// in another year; none when the first ten characters are not three
// decimal pieces joined by "-". Only those ten characters count.
std::optional<std::string> chineseDate(std::string_view text);
std::optional<std::string> chineseDate(std::string_view text, int currentYear);

}  // namespace brevanto::account
