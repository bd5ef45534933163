#pragma once

// The hosted service's account interface: sign-in codes, the account
// snapshot, the machines of an account and the cloud copy of the personal
// dictionary. A plain value built for each call (base URL, the shared
// transport, the default time-out); it keeps no state.
//
// No operation throws: each returns its value or an AccountFailure. The
// credential is an opaque bearer token, only ever sent in the
// "Authorization" header, and only over https or http to this machine: any
// other address fails as "offline" before a byte is sent.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/AccountRecords.h"
#include "core/learning/DictionaryRecordRules.h"
#include "core/learning/SyncRecords.h"
#include "core/llm/remote/RemoteChatTransport.h"

namespace brevanto::account {

template <typename T>
using AccountResult = std::variant<T, AccountFailure>;

template <typename T>
const AccountFailure* failureOf(const AccountResult<T>& result) {
  return std::get_if<AccountFailure>(&result);
}

class AccountClient {
 public:
  static constexpr std::chrono::milliseconds defaultTimeout{8000};
  static constexpr std::chrono::milliseconds signInTimeout{20000};
  static constexpr std::chrono::milliseconds dictionaryTimeout{30000};
  // The key of the credential in the verification and account replies.
  static constexpr std::string_view credentialKey = "token";
  // Dictionary replies may be larger than the transport's usual cap; a
  // larger pull fails as dictionaryTooLarge.
  static constexpr std::size_t maxReplyBytes = DictionaryRecordRules::maxDocumentBytes;

  struct VerifiedLogin {
    std::string credential;
    std::string email;
    std::string expires;
    friend bool operator==(const VerifiedLogin&, const VerifiedLogin&) = default;
  };

  // A 2xx reply's body, or the failure.
  struct Reply {
    int status = 0;
    std::string body;
  };

  AccountClient(std::string baseURL, remote::RemoteChatTransport& session,
                std::chrono::milliseconds timeout = defaultTimeout);

  std::optional<AccountFailure> requestCode(std::string_view email) const;
  // The sign-in verification; the caller normalises the address and code.
  AccountResult<VerifiedLogin> verify(std::string_view email, std::string_view code, std::string_view deviceID,
                                      std::string_view deviceName) const;
  // Signed out for an empty credential (no request) and for a refusal;
  // unreachable when the service could not be read: no connection, a 5xx
  // without a code of the service's own, 407, 408, 429, or a 2xx body that
  // is not an account (a captive portal's page), so that a flaky network
  // never costs the user the credential.
  AccountState account(std::string_view credential) const;
  AccountResult<std::vector<AccountDevice>> revokeDevice(std::string_view credential, std::string_view deviceID) const;
  std::optional<AccountFailure> pushDictionary(std::string_view credential, const std::vector<SyncWord>& words,
                                               const std::vector<SyncPair>& pairs) const;
  // A copy over DictionaryRecordRules' size limits fails as
  // dictionaryTooLarge, with nothing merged.
  AccountResult<SyncRecords> pullDictionary(std::string_view credential) const;
  static const AccountFailure& dictionaryTooLarge();
  std::optional<AccountFailure> deleteDictionary(std::string_view credential) const;

  // The request behind every operation: the base URL (spaces and tabs
  // trimmed) with `path` appended as it is; a JSON body when given; the
  // client's time-out unless one is given. A 2xx status gives the reply.
  AccountResult<Reply> send(std::string_view path, std::string_view method, const std::optional<nlohmann::json>& body,
                            std::optional<std::string_view> bearer,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // The failure for a non-2xx reply.
  static AccountFailure failure(std::string_view body, int status);

  const std::string& baseURL() const noexcept { return baseURL_; }

 private:
  // One request: the failure, or the 2xx reply; `status` is 0 when no
  // HTTP reply came.
  struct Exchange {
    int status = 0;
    std::string body;
    std::optional<AccountFailure> failure;
    bool tooLarge = false;  // the reply ran over maxReplyBytes
  };
  Exchange exchange(std::string_view path, std::string_view method, const std::string* body,
                    std::optional<std::string_view> bearer, std::optional<std::chrono::milliseconds> timeout) const;

  std::string baseURL_;
  remote::RemoteChatTransport* session_;
  std::chrono::milliseconds timeout_;
};

// The address as the service receives it: spaces and tabs trimmed from both
// ends, lower-cased. The code keeps its case.
std::string normalisedEmail(std::string_view typed);
std::string normalisedCode(std::string_view typed);

}  // namespace brevanto::account
