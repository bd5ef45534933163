#pragma once

// A loopback stand-in for the hosted service: e-mail code sign-in, the
// account with its usage and machines, the cloud copy of the personal
// dictionary, and the relay's chat route (the toy model, for a valid
// credential only). It lives on a FakeEndpointServer, so it binds to
// 127.0.0.1 only, answers a bounded number of requests and stops by itself;
// replies queued on the server (scripted failures) come before the service's
// own answers, one per request.
//
// A pushed dictionary is merged into the account's copy (a larger count
// wins), as several machines push to the same copy.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/learning/SyncRecords.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::fakeendpoint {

struct FakeHostedOptions {
  FakeEndpointOptions server;
  // Every code sent is this one when set, else six random digits.
  std::optional<std::string> fixedCode;
  // Told of every code "mailed", from a connection's thread.
  std::function<void(const std::string& email, const std::string& code)> onCodeSent;
  std::optional<std::int64_t> quotaChars = 200000;
  // The account reply carries a renewed credential, once per credential.
  bool renewCredentials = false;
  // What the speech recognition hears in every clip; the voice polish
  // drops a leading filler ("嗯，") and closes it with a full stop.
  std::string transcript = "嗯，今天天气不错";
  // The first this many transcriptions fail with 503.
  int failedTranscriptions = 0;
};

class FakeHostedService {
 public:
  explicit FakeHostedService(FakeHostedOptions options = {});
  FakeHostedService(const FakeHostedService&) = delete;
  FakeHostedService& operator=(const FakeHostedService&) = delete;

  std::string baseURL() const { return server_.baseURL(); }
  // For scripted failures and the recorded requests.
  FakeEndpointServer& server() { return server_; }

  // The last code sent to the address.
  std::optional<std::string> codeFor(const std::string& email) const;
  void setUsedChars(const std::string& email, std::int64_t used);
  // Issues a credential for the address without the code exchange.
  std::string signInDirectly(const std::string& email, const std::string& deviceID, const std::string& name);
  SyncRecords dictionary(const std::string& email) const;
  // Replaces the account's cloud copy, as a hostile service would.
  void setDictionary(const std::string& email, SyncRecords records);

  // Scripted failures, to queue on server().
  static ScriptedReply serviceError(int status, std::string_view message, std::optional<std::string_view> code);
  static ScriptedReply htmlPage();
  // An account reply whose one device record lacks "this_device".
  static ScriptedReply accountWithBadDevice();
  // The voice polish of a transcript, as this service answers it.
  static std::string polishedTranscript(std::string transcript);

 private:
  struct Device {
    std::string id;
    std::string name;
    std::string createdAt;
  };
  struct Account {
    std::vector<Device> devices;
    SyncRecords dictionary;
    std::int64_t usedChars = 0;
    std::int64_t requestsToday = 0;
  };
  struct Session {
    std::string email;
    std::string deviceID;
    bool renewed = false;
  };

  std::optional<ScriptedReply> handle(const RecordedRequest& request);
  std::optional<ScriptedReply> handleLocked(const RecordedRequest& request, std::string& mailedEmail,
                                            std::string& mailedCode);
  // The session of the request's bearer token, or none.
  Session* sessionLocked(const RecordedRequest& request);
  std::string issueLocked(const std::string& email, const std::string& deviceID, const std::string& name);
  std::string accountReplyLocked(Session& session);
  ScriptedReply transcriptionLocked(const RecordedRequest& request, Account& account);

  FakeHostedOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> codes_;
  std::map<std::string, Session> sessions_;
  std::uint64_t issued_ = 0;
  FakeEndpointServer server_;  // last: its threads call handle() until it is gone
};

}  // namespace brevanto::fakeendpoint
