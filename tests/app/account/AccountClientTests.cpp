/*
 * Checks what AccountClient puts on the wire and how it reads what comes back. Most tests queue
 * replies in a scripted transport, call the client, then compare the returned value or the
 * recorded request. Replies leave the queue first in, first out, so they must be queued in the
 * order in which the client will send. One test uses libcurl and a fake service instead, to cover
 * a lost connection and a time-out over real sockets. The last test covers the clean-up of typed
 * addresses and codes.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account/AccountClient.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto::account {
namespace {

using nlohmann::json;
using remote::HttpRequest;
using remote::HttpResponse;

// Answers from a script and keeps every request, time-out included.
class ScriptedTransport final : public remote::RemoteChatTransport {
 public:
  // The status must not be negative, because send() turns a negative status into a refused
  // connection.
  void answer(int status, std::string body = {}) { replies_.push_back({status, std::move(body)}); }
  void fail() { replies_.push_back({-1, {}}); }

  // The request is recorded before anything can throw, so a refused or unscripted call still
  // counts in `requests`. An empty script raises a transport error as well, which the client may
  // report like any other network failure; a test that expects no traffic therefore has to look at
  // `requests` too.
  HttpResponse send(const HttpRequest& request, std::stop_token) override {
    requests.push_back(request);
    if (replies_.empty()) throw remote::TransportError(remote::TransportError::Kind::other, 0, "nothing scripted");
    HttpResponse reply = replies_.front();
    replies_.pop_front();
    if (reply.status < 0) throw remote::TransportError(remote::TransportError::Kind::urlError, 7, "refused");
    // A request with a sink gets its body through the sink and an empty body in the response, so
    // the same bytes never arrive twice. An empty body does not call the sink at all.
    if (request.bodySink && !reply.body.empty()) request.bodySink(reply.body);
    return {reply.status, request.bodySink ? std::string() : reply.body};
  }

  std::vector<HttpRequest> requests;

 private:
  // Replies not yet sent. GoogleTest builds a new fixture for each test, so leftovers cannot reach
  // the next one.
  std::deque<HttpResponse> replies_;
};

// A complete account reply. It holds null for `used_chars` and `created_at`, and a `plan` key with
// no counterpart in the expected state, so reading it also shows that nulls and extra keys are
// accepted.
const std::string kAccountBody = R"({"email":"a@b.cn","requests_today":3,"quota_chars":100,"used_chars":null,
  "resets_at":"2026-04-01","devices":[{"device_id":"d1","name":"书房","created_at":null,"this_device":true}],
  "dictionary":{"words":4,"pairs":1},"token":"renewed","plan":"free"})";

// Every client made here is given the same transport, so several clients in one test draw on one
// script and add to one request record.
class AccountClientTest : public ::testing::Test {
 protected:
  AccountClient client(std::string base = "https://svc.example") { return AccountClient(std::move(base), transport); }
  // Needs at least one request sent before, since back() on an empty vector is undefined.
  const HttpRequest& last() const { return transport.requests.back(); }
  ScriptedTransport transport;
};

// Only the outgoing request matters here, so the results are dropped. Some of these calls cannot
// make sense of the empty 204 they get, but by then their request has been recorded.
TEST_F(AccountClientTest, EveryOperationSendsItsMethodPathBearerBodyAndTimeOut) {
  struct Case {
    const char* name;
    std::function<void(const AccountClient&)> call;
    const char* method;
    const char* path;
    // No value means that the Authorization header must be missing, not merely empty.
    std::optional<std::string> bearer;
    // No value means an empty body and no Content-Type header.
    std::optional<json> body;
    std::chrono::milliseconds timeout;
  };
  // The "account" case passes two spaces as the credential and expects "Bearer" followed by three:
  // the separator and the credential untouched. A blank credential is thus sent as it is, unlike
  // an empty one. The "push" case shows that a list without records is sent as `[]` and not left
  // out.
  const std::vector<Case> cases = {
      {"requestCode", [](const AccountClient& c) { c.requestCode("a@b.cn"); }, "POST", "/v1/auth/request-code",
       std::nullopt, json{{"email", "a@b.cn"}}, std::chrono::seconds(20)},
      {"verify", [](const AccountClient& c) { c.verify("a@b.cn", "123456", "d1", "书房"); }, "POST", "/v1/auth/verify",
       std::nullopt, json{{"email", "a@b.cn"}, {"code", "123456"}, {"device_id", "d1"}, {"device_name", "书房"}},
       std::chrono::seconds(20)},
      {"account", [](const AccountClient& c) { c.account("  "); }, "GET", "/v1/account", "Bearer   ", std::nullopt,
       std::chrono::seconds(8)},
      {"revoke", [](const AccountClient& c) { c.revokeDevice("tok", "d2"); }, "POST", "/v1/devices/revoke",
       "Bearer tok", json{{"device_id", "d2"}}, std::chrono::seconds(8)},
      {"push", [](const AccountClient& c) { c.pushDictionary("tok", {{"nihc", "你好", 3, 17}}, {}); }, "PUT",
       "/v1/dictionary", "Bearer tok",
       json{{"words", {{{"key_seq", "nihc"}, {"word", "你好"}, {"count", 3}, {"last_used", 17}}}},
            {"pairs", json::array()}},
       std::chrono::seconds(30)},
      {"pull", [](const AccountClient& c) { c.pullDictionary("tok"); }, "GET", "/v1/dictionary", "Bearer tok",
       std::nullopt, std::chrono::seconds(30)},
      {"delete", [](const AccountClient& c) { c.deleteDictionary("tok"); }, "DELETE", "/v1/dictionary", "Bearer tok",
       std::nullopt, std::chrono::seconds(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport.answer(204);
    // Spaces and tabs around the base go; a trailing "/" stays, so the path
    // follows a double slash.
    c.call(client(" \thttps://svc.example/\t"));
    EXPECT_EQ(last().url, std::string("https://svc.example/") + c.path);
    EXPECT_EQ(last().method, c.method);
    EXPECT_EQ(last().timeout, c.timeout);
    const std::string* authorization = last().header("Authorization");
    // header() returns null for a missing header. Wrapping the result in an optional lets both
    // cases be compared by value without dereferencing null.
    EXPECT_EQ(authorization ? std::optional<std::string>(*authorization) : std::nullopt, c.bearer);
    const std::string* type = last().header("Content-Type");
    if (c.body) {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(*type, "application/json");
      // Both sides are compared as parsed JSON, so key order and spacing are free to change.
      EXPECT_EQ(json::parse(last().body), *c.body);
    } else {
      EXPECT_EQ(type, nullptr);
      EXPECT_TRUE(last().body.empty());
    }
    EXPECT_EQ(last().header("Accept"), nullptr);
  }
}

// Requesting a code, pushing and deleting need only a 2xx status. Pulling, revoking and verifying
// must read data from the body, so the same empty reply is a failure for them. Each call uses up
// one reply, hence the answer queued before each.
TEST_F(AccountClientTest, EmptyTwoHundredsPassOnlyWhereTheBodyIsNotRead) {
  for (const int status : {200, 204, 299}) {
    SCOPED_TRACE(status);
    transport.answer(status);
    EXPECT_EQ(client().requestCode("a@b.cn"), std::nullopt);
    transport.answer(status);
    EXPECT_EQ(client().pushDictionary("tok", {}, {}), std::nullopt);
    transport.answer(status);
    EXPECT_EQ(client().deleteDictionary("tok"), std::nullopt);
    transport.answer(status);
    // failureOf() gives null for a successful result, so a wrongly accepted reply would end in a
    // null dereference here, not in a tidy mismatch.
    EXPECT_EQ(failureOf(client().pullDictionary("tok"))->code, "bad_response");
    transport.answer(status);
    EXPECT_EQ(failureOf(client().revokeDevice("tok", "d1"))->code, "bad_response");
    transport.answer(status);
    const auto login = client().verify("a@b.cn", "1", "d", "n");
    EXPECT_EQ(*failureOf(login), (AccountFailure{"bad_response", "服务器的回复看不懂，稍后再试。", {}}));
  }
}

// The service's message is used whenever there is one, and its code too if present; otherwise the
// code is built from the status, as in "http_503". A code without a message is dropped:
// `{"code":"x"}` with status 400 gives "http_400" and the general text. Statuses 199 and 300 mark
// both edges of the range that counts as success.
TEST_F(AccountClientTest, FailuresCarryTheServiceCodeMessageAndDevicesOrTheStatus) {
  struct Case {
    int status;
    std::string body;
    AccountFailure expected;
  };
  // The fourth value is the last-seen time. The third, the creation time, has no value because the
  // scripted JSON leaves out `created_at`.
  const AccountDevice other{"d2", "客厅", std::nullopt, "2026-03-01", false};
  const std::vector<Case> cases = {
      {503, R"({"error":{"message":"维护中"}})", {"http_503", "维护中", {}}},
      {503, R"({"error":{"message":"停用了","code":"suspended"}})", {"suspended", "停用了", {}}},
      {403,
       R"({"error":{"message":"设备太多","code":"too_many_devices","devices":[{"device_id":"d2","name":"客厅","last_seen_at":"2026-03-01","this_device":false}]}})",
       {"too_many_devices", "设备太多", {other}}},
      {500, "Internal Server Error", {"http_500", "服务器出错了（500），稍后再试。", {}}},
      {404, "", {"http_404", "服务器出错了（404），稍后再试。", {}}},
      {400, R"({"error":{"code":"x"}})", {"http_400", "服务器出错了（400），稍后再试。", {}}},
      {300, R"({"error":{"message":"moved"}})", {"http_300", "moved", {}}},
      {199, "", {"http_199", "服务器出错了（199），稍后再试。", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    transport.answer(c.status, c.body);
    const std::optional<AccountFailure> failure = client().requestCode("a@b.cn");
    // Stops the test before the next line would dereference an empty optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, c.expected);
  }
}

TEST_F(AccountClientTest, UnreachableOrUnsafeAddressesFailAsOfflineWithoutARequest) {
  // In turn: no scheme, plain http to a host that is not loopback, a scheme other than http even
  // on loopback, no host, and nothing at all.
  for (const char* base : {"not a url", "http://svc.example", "ftp://127.0.0.1", "https://", ""}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(client(base).requestCode("a@b.cn"), AccountFailure::offline);
    EXPECT_EQ(client(base).account("tok"), AccountState::unreachable);
  }
  // The results above do not prove that nothing was sent, because an unscripted transport throws
  // as well. Only the empty record does.
  EXPECT_TRUE(transport.requests.empty());
  // Plain http is meant for loopback addresses, in IPv4 or bracketed IPv6 form. A refused
  // connection there gives the same results as a rejected address.
  transport.fail();
  EXPECT_EQ(client("http://127.0.0.1:9").deleteDictionary("tok"), AccountFailure::offline);
  transport.fail();
  EXPECT_EQ(client("http://[::1]:9").account("tok"), AccountState::unreachable);
}

// Signed out makes the caller drop its credential, so it is kept for replies that really refuse
// it. A 503 shows the difference: with only a message it means unreachable, with the code
// "suspended" it means signed out. A code alone does not decide it either, as "rate_limited" with
// 429 stays unreachable.
TEST_F(AccountClientTest, TheAccountReadSaysSignedInUnreachableOrSignedOut) {
  // What kAccountBody must turn into. The used characters stay unset because the reply has null
  // there, and the reply's `token` becomes the renewed key.
  AccountState signedIn;
  signedIn.email = "a@b.cn";
  signedIn.requestsToday = 3;
  signedIn.quotaChars = 100;
  signedIn.resetsAt = "2026-04-01";
  signedIn.devices = {{"d1", "书房", std::nullopt, std::nullopt, true}};
  signedIn.dictionaryWords = 4;
  signedIn.dictionaryPairs = 1;
  signedIn.renewedKey = "renewed";
  struct Case {
    int status;
    std::string body;
    AccountState expected;
  };
  const std::vector<Case> cases = {
      {200, kAccountBody, signedIn},
      {503, R"({"error":{"message":"维护中"}})", AccountState::unreachable},
      {500, "oops", AccountState::unreachable},
      {503, R"({"error":{"message":"停用了","code":"suspended"}})", AccountState::signedOut},
      {401, R"({"error":{"message":"登录失效","code":"unauthorized"}})", AccountState::signedOut},
      {404, "", AccountState::signedOut},
      // Nothing here says the credential is bad: a proxy wanting its own
      // login, a time-out, a rate limit, or a 2xx page that is not the
      // service's reply (a captive portal) keep it.
      {407, "", AccountState::unreachable},
      {408, "", AccountState::unreachable},
      {429, R"({"error":{"message":"慢一点","code":"rate_limited"}})", AccountState::unreachable},
      {200, "<html><body>Wi-Fi login</body></html>", AccountState::unreachable},
      {200, "", AccountState::unreachable},
      {200, R"({"devices":[]})", AccountState::unreachable},
      {200, R"({"email":"a@b.cn"})", AccountState::unreachable},
      {200, R"({"email":"a@b.cn","devices":[],"dictionary":{"words":1}})", AccountState::unreachable},
      {200, R"({"email":"a@b.cn","devices":[{"device_id":"d1","name":"书房"}]})", AccountState::unreachable},
      {200, R"({"email":"a@b.cn","devices":[{"device_id":1,"name":"书房","this_device":true}]})",
       AccountState::unreachable},
      {200, std::string(200, '[') + std::string(200, ']'), AccountState::unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    transport.answer(c.status, c.body);
    EXPECT_EQ(client().account("tok"), c.expected);
  }
  // An empty credential is answered as signed out without asking the service, so the request count
  // must not move.
  const std::size_t sent = transport.requests.size();
  EXPECT_EQ(client().account(""), AccountState::signedOut);
  EXPECT_EQ(transport.requests.size(), sent);
}

// The second device lacks `this_device`, and the valid first one is not returned on its own. A
// null `last_seen_at` or a missing `created_at` is fine and reads as no value.
TEST_F(AccountClientTest, ADeviceRecordOfTheWrongShapeSpoilsTheWholeRevokeReply) {
  transport.answer(200, R"({"devices":[{"device_id":"d1","name":"书房","this_device":false},{"device_id":"d2","name":"客厅"}]})");
  EXPECT_EQ(failureOf(client().revokeDevice("tok", "d3"))->code, "bad_response");
  transport.answer(200, R"({"devices":[{"device_id":"d1","name":"书房","this_device":false,"last_seen_at":null}]})");
  const auto remaining = client().revokeDevice("tok", "d3");
  // Has to come before std::get, which throws if the result holds a failure.
  ASSERT_EQ(failureOf(remaining), nullptr);
  EXPECT_EQ(std::get<std::vector<AccountDevice>>(remaining),
            (std::vector<AccountDevice>{{"d1", "书房", std::nullopt, std::nullopt, false}}));
}

TEST_F(AccountClientTest, ThePulledDictionaryNeedsEveryKeyOfEveryRecord) {
  transport.answer(200, R"({"words":[{"key_seq":"nihc","word":"你好","count":3,"last_used":9}],
    "pairs":[{"context_pinyin":"ni hao","wrong":"泥","right":"你","count":2}]})");
  const auto pulled = client().pullDictionary("tok");
  ASSERT_EQ(failureOf(pulled), nullptr);
  EXPECT_EQ(std::get<SyncRecords>(pulled),
            (SyncRecords{{{"nihc", "你好", 3, 9}}, {{"ni hao", "泥", "你", 2}}}));
  // `pairs` is present and empty, so only the missing `last_used` can cause this failure. The
  // reply after it has valid but empty `words` and fails for want of `pairs`.
  transport.answer(200, R"({"words":[{"key_seq":"nihc","word":"你好","count":3}],"pairs":[]})");
  EXPECT_EQ(failureOf(client().pullDictionary("tok"))->code, "bad_response");
  transport.answer(200, R"({"words":[]})");
  EXPECT_EQ(failureOf(client().pullDictionary("tok"))->code, "bad_response");
}

// Two separate limits give the same failure: the number of word records and the size of the
// document in bytes.
TEST_F(AccountClientTest, APulledDictionaryOverTheLimitsIsRefusedWithItsOwnMessage) {
  std::string many = R"({"pairs":[],"words":[)";
  // The `<=` is deliberate: counting from 0 up to and including the maximum makes exactly one
  // record too many.
  for (std::size_t i = 0; i <= DictionaryRecordRules::maxWordRecords; ++i) {
    many += i == 0 ? "" : ",";
    many += R"({"key_seq":"aa","word":"啊","count":2,"last_used":1})";
  }
  transport.answer(200, many + "]}");
  // One byte over the size limit and nothing but spaces, which is not valid JSON. Getting the
  // too-large failure and not "bad_response" shows that the size takes precedence over the parse
  // error.
  transport.answer(200, std::string(DictionaryRecordRules::maxDocumentBytes + 1, ' '));
  for (int i = 0; i < 2; ++i) {
    const auto pulled = client().pullDictionary("tok");
    ASSERT_NE(failureOf(pulled), nullptr);
    EXPECT_EQ(*failureOf(pulled), AccountClient::dictionaryTooLarge());
    EXPECT_NE(failureOf(pulled)->message.find("没有合并"), std::string::npos);
  }
}

TEST(AccountClientOverHttp, TalksToTheFakeServiceAndReadsLostConnectionsAsOffline) {
  fakeendpoint::FakeHostedOptions options;
  // A code known beforehand lets the test log in without asking the service which one it issued.
  options.fixedCode = "424242";
  options.server.maxRequests = 20;
  options.server.lifetime = std::chrono::seconds(30);
  fakeendpoint::FakeHostedService service(options);
  remote::CurlChatTransport transport;
  const AccountClient client(service.baseURL() + "/", transport);
  // The trailing "/" reaches the service as "//", which it does not know.
  EXPECT_EQ(client.requestCode("a@b.cn")->code, "not_found");
  EXPECT_EQ(service.server().requests().back().path, "//v1/auth/request-code");

  const AccountClient direct(service.baseURL(), transport);
  EXPECT_EQ(direct.requestCode("a@b.cn"), std::nullopt);
  const auto login = direct.verify("a@b.cn", "424242", "d1", "书房");
  ASSERT_EQ(failureOf(login), nullptr);
  const std::string token = std::get<AccountClient::VerifiedLogin>(login).credential;
  EXPECT_EQ(direct.pushDictionary(token, {{"nihc", "你好", 3, 9}}, {}), std::nullopt);
  EXPECT_EQ(std::get<SyncRecords>(direct.pullDictionary(token)).words.size(), 1U);
  EXPECT_EQ(direct.account(token).dictionaryWords, 1);

  fakeendpoint::ScriptedReply dropped;
  dropped.behaviour = fakeendpoint::ScriptedReply::Behaviour::closeWithoutAnswer;
  // libcurl sends again once when a reused connection closes unanswered.
  service.server().enqueue(dropped);
  // One drop answers the first attempt and the other the resend. With a single drop the resend
  // would get a normal reply and the account would read as signed in.
  service.server().enqueue(dropped);
  EXPECT_EQ(direct.account(token), AccountState::unreachable);
  fakeendpoint::ScriptedReply slow = fakeendpoint::ScriptedReply::withStatus(204);
  // Lies between the two time-outs: the usual 8 seconds for a deletion would outlast it and see
  // the 204 as success, while the 200 milliseconds set below run out first.
  slow.delay = std::chrono::seconds(5);
  service.server().enqueue(slow);
  const AccountClient impatient(service.baseURL(), transport, std::chrono::milliseconds(200));
  EXPECT_EQ(impatient.deleteDictionary(token), AccountFailure::offline);
}

// The full-width space U+3000 is trimmed like an ordinary one. Only the address is lower-cased; a
// code keeps its case, and one made only of spaces becomes empty.
TEST(AccountInputNormalising, TrimsSpacesAndTabsButNotLineBreaksAndLowerCasesTheAddress) {
  EXPECT_EQ(normalisedEmail("\t Me@Example.COM\u3000"), "me@example.com");
  EXPECT_EQ(normalisedEmail("a@b.cn\n"), "a@b.cn\n");
  EXPECT_EQ(normalisedCode(" 12aB34 "), "12aB34");
  EXPECT_EQ(normalisedCode("   "), "");
}

}  // namespace
}  // namespace brevanto::account
