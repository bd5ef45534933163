/*
 * Plays a hosted account service in memory: the constructor hangs `handle` on a fake endpoint
 * server, and each request reaching it is answered from maps of codes, sessions and accounts.
 * `handle` takes `mutex_` and passes the request to `handleLocked`; the methods ending in `Locked`
 * expect that lock to be held. A client asks for a code, trades it for a token and sends the token
 * as its Bearer credential on the account, relay and voice routes. Relay requests within the quota
 * mostly fall through to the toy model, which the constructor switches on.
 */
#include "tools/fakeendpoint/FakeHostedService.h"

#include <random>

#include <nlohmann/json.hpp>

#include "core/voice/HostedVoiceRefusals.h"
#include "platform/DefaultsStore.h"
#include "platform/Text.h"

namespace brevanto::fakeendpoint {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNesting = 32;

// The body must hold valid UTF-8, since `dump` throws on anything else.
ScriptedReply jsonReply(int status, const json& body) {
  ScriptedReply reply = ScriptedReply::withStatus(status, body.dump());
  reply.headers.emplace_back("Content-Type", "application/json");
  return reply;
}

ScriptedReply refusal(int status, std::string_view message, std::string_view code) {
  return jsonReply(status, json{{"error", {{"message", message}, {"code", code}}}});
}

// The outside body as an object, or discarded when it is not one or nests
// too deep.
json objectBody(const std::string& text) {
  std::size_t depth = 0;
  for (const char c : text) {
    if ((c == '[' || c == '{') && ++depth > kMaxNesting) return json(json::value_t::discarded);
  }
  // With exceptions off, malformed text parses to a discarded value, so callers need one
  // `is_discarded` test for bad syntax and for a valid array or bare number alike.
  json body = json::parse(text, nullptr, false);
  return body.is_object() ? body : json(json::value_t::discarded);
}

// A missing key, a value that is not a string and a `body` that is not an object all read as "",
// so callers validate by testing the text.
std::string textMember(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `size` counts the usable characters and must be at least 1, because the distribution includes
// both ends: 10 draws an index from 0 to 9. The generator is shared by all callers and is not
// thread-safe, hence the mutex.
std::string randomDigits(std::size_t count, const char* alphabet, std::size_t size) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<std::size_t> pick(0, size - 1);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(alphabet[pick(generator)]);
  return text;
}

// Merges by taking the larger value, not the sum, so pushing the same records twice changes
// nothing. With a held count of 3, a pushed 5 gives 5 and a pushed 2 leaves 3. Entries absent from
// the push stay in the cloud.
void mergeInto(SyncRecords& cloud, const SyncRecords& pushed) {
  for (const SyncWord& word : pushed.words) {
    bool found = false;
    for (SyncWord& held : cloud.words) {
      if (held.keySeq != word.keySeq || held.word != word.word) continue;
      found = true;
      if (word.count > held.count) held.count = word.count;
      if (word.lastUsed > held.lastUsed) held.lastUsed = word.lastUsed;
    }
    if (!found) cloud.words.push_back(word);
  }
  for (const SyncPair& pair : pushed.pairs) {
    bool found = false;
    for (SyncPair& held : cloud.pairs) {
      if (held.contextPinyin != pair.contextPinyin || held.wrong != pair.wrong || held.right != pair.right) continue;
      found = true;
      if (pair.count > held.count) held.count = pair.count;
    }
    if (!found) cloud.pairs.push_back(pair);
  }
}

}  // namespace

// The lambda reads `options_`, which therefore has to be declared before `server_`: members
// initialise in declaration order, not list order. A handler or `toyModel` value set in the
// caller's server options is overwritten here.
FakeHostedService::FakeHostedService(FakeHostedOptions options)
    : options_(std::move(options)), server_([this] {
        FakeEndpointOptions serverOptions = options_.server;
        serverOptions.toyModel = true;
        serverOptions.handler = [this](const RecordedRequest& request) { return handle(request); };
        return serverOptions;
      }()) {}

// Without a code the "code" key is left out altogether, not sent as null or empty, so a client can
// be tried on errors that carry only a message.
ScriptedReply FakeHostedService::serviceError(int status, std::string_view message,
                                              std::optional<std::string_view> code) {
  json inner{{"message", message}};
  if (code) inner["code"] = *code;
  return jsonReply(status, json{{"error", inner}});
}

// Status 200 with HTML, as a captive portal answers: a client that checks only the status would
// take it for success.
ScriptedReply FakeHostedService::htmlPage() {
  ScriptedReply reply = ScriptedReply::withStatus(200, "<!DOCTYPE html><html><body>Please log in to the Wi-Fi</body></html>");
  reply.headers.emplace_back("Content-Type", "text/html");
  return reply;
}

// The device entry has only an id and a name, without the "created_at", "last_seen_at" and
// "this_device" members that `accountReplyLocked` writes.
ScriptedReply FakeHostedService::accountWithBadDevice() {
  return jsonReply(200, json{{"email", "someone@example.com"},
                             {"devices", json::array({{{"device_id", "d1"}, {"name", "书房"}}})}});
}

// Gives nothing when no code was requested for the address or when a successful verify has already
// used it up.
std::optional<std::string> FakeHostedService::codeFor(const std::string& email) const {
  std::lock_guard lock(mutex_);
  const auto it = codes_.find(email);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

// Creates the account if the address is new, so usage can be set before the first sign-in.
void FakeHostedService::setUsedChars(const std::string& email, std::int64_t used) {
  std::lock_guard lock(mutex_);
  accounts_[email].usedChars = used;
}

// Skips the code exchange but issues the same kind of token as the verify route.
std::string FakeHostedService::signInDirectly(const std::string& email, const std::string& deviceID,
                                              const std::string& name) {
  std::lock_guard lock(mutex_);
  return issueLocked(email, deviceID, name);
}

SyncRecords FakeHostedService::dictionary(const std::string& email) const {
  std::lock_guard lock(mutex_);
  const auto it = accounts_.find(email);
  return it == accounts_.end() ? SyncRecords{} : it->second.dictionary;
}

void FakeHostedService::setDictionary(const std::string& email, SyncRecords records) {
  std::lock_guard lock(mutex_);
  accounts_[email].dictionary = std::move(records);
}

// Signing in again with a known device id renames that device instead of adding another, and its
// earlier tokens stay valid.
std::string FakeHostedService::issueLocked(const std::string& email, const std::string& deviceID,
                                           const std::string& name) {
  Account& account = accounts_[email];
  bool known = false;
  for (Device& device : account.devices) {
    if (device.id == deviceID) {
      device.name = name;
      known = true;
    }
  }
  // The day digit cycles from 1 to 9 to keep the date well formed: the first device gets 1, the
  // ninth 9 and the tenth 1 again.
  if (!known) account.devices.push_back({deviceID, name, "2026-01-0" + std::to_string(1 + account.devices.size() % 9) + "T08:00:00Z"});
  // The serial number keeps tokens distinct even if the random part were to repeat.
  const std::string token = "bvt_" + std::to_string(++issued_) + "_" + randomDigits(24, "0123456789abcdef", 16);
  sessions_[token] = Session{email, deviceID, false};
  return token;
}

// Returns null for a missing header, another scheme or an unknown token. The pointer leads into
// `sessions_`, so it holds only under the lock and until that entry is erased.
FakeHostedService::Session* FakeHostedService::sessionLocked(const RecordedRequest& request) {
  const std::string* authorization = request.header("authorization");
  if (authorization == nullptr || !authorization->starts_with("Bearer ")) return nullptr;
  const auto it = sessions_.find(authorization->substr(7));
  return it == sessions_.end() ? nullptr : &it->second;
}

// The request count rises before the body is built, so the reply includes the request it answers.
std::string FakeHostedService::accountReplyLocked(Session& session) {
  Account& account = accounts_[session.email];
  ++account.requestsToday;
  json devices = json::array();
  for (const Device& device : account.devices) {
    devices.push_back({{"device_id", device.id},
                       {"name", device.name},
                       {"created_at", device.createdAt},
                       {"last_seen_at", "2026-03-05T10:00:00Z"},
                       {"this_device", device.id == session.deviceID}});
  }
  json body{{"email", session.email},
            {"requests_today", account.requestsToday},
            {"used_chars", account.usedChars},
            {"resets_at", "2026-04-01T00:00:00Z"},
            {"devices", devices},
            {"dictionary", {{"words", account.dictionary.words.size()}, {"pairs", account.dictionary.pairs.size()}}},
            {"plan", "free"}};
  if (options_.quotaChars) body["quota_chars"] = *options_.quotaChars;
  // Each session is renewed at most once, and the old token keeps working beside the new one.
  if (options_.renewCredentials && !session.renewed) {
    session.renewed = true;
    std::string name;
    for (const Device& device : account.devices) {
      if (device.id == session.deviceID) name = device.name;
    }
    const std::string email = session.email;
    const std::string deviceID = session.deviceID;
    const std::string token = issueLocked(email, deviceID, name);  // `session` is not used after this
    // Marks the new session as renewed too; otherwise the next account request with the new token
    // would bring yet another one.
    sessions_[token].renewed = true;
    body["token"] = token;
  }
  return body.dump();
}

// Drops one leading filler and ensures a closing full stop: "嗯，你好" becomes "你好。", while the filler
// alone becomes "。".
std::string FakeHostedService::polishedTranscript(std::string transcript) {
  constexpr std::string_view filler = "嗯，";
  transcript = std::string(platform::trimWhitespace(transcript));
  if (transcript.starts_with(filler)) transcript.erase(0, filler.size());
  if (!transcript.ends_with("。")) transcript += "。";
  return transcript;
}

// Checks run from request format to audio to quota, and only then to the planned failures, so a
// request refused earlier does not use one up.
ScriptedReply FakeHostedService::transcriptionLocked(const RecordedRequest& request, Account& account) {
  const json body = objectBody(request.body);
  // `contains` has to come before each `[]`, because reading a missing key of a const json object
  // is undefined.
  if (body.is_discarded() || textMember(body, "format") != "wav" || !body.contains("sample_rate") ||
      body["sample_rate"] != 16000 || !body.contains("duration_seconds") || !body["duration_seconds"].is_number()) {
    return refusal(400, "请求格式不对。", "invalid_request");
  }
  const std::optional<std::string> wav = platform::base64Decode(textMember(body, "audio_base64"));
  // A WAV header and at least one sample.
  if (!wav || wav->size() < 46 || wav->compare(0, 4, "RIFF") != 0) return refusal(400, "音频读不了。", "invalid_audio");
  if (options_.quotaChars && account.usedChars >= *options_.quotaChars) {
    return refusal(429, "本月额度已用完。", "quota_exhausted");
  }
  // Counts down under the lock: a value of 2 gives two 503 replies, then transcripts.
  if (options_.failedTranscriptions > 0) {
    --options_.failedTranscriptions;
    return serviceError(503, "识别服务忙，稍后再试。", std::nullopt);
  }
  // Rounds up to whole seconds by adding just under one before truncating: 2.0 stays 2 and 2.1
  // becomes 3.
  const auto seconds = static_cast<std::int64_t>(body["duration_seconds"].get<double>() + 0.999);
  return jsonReply(200, json{{"text", options_.transcript}, {"billed_seconds", seconds}});
}

std::optional<ScriptedReply> FakeHostedService::handle(const RecordedRequest& request) {
  std::string mailedEmail;
  std::string mailedCode;
  std::optional<ScriptedReply> reply;
  {
    std::lock_guard lock(mutex_);
    reply = handleLocked(request, mailedEmail, mailedCode);
  }
  // Runs after the lock is released, so the callback may call `codeFor` or other locking methods
  // without deadlock. The address is empty unless this request produced a code.
  if (!mailedEmail.empty() && options_.onCodeSent) options_.onCodeSent(mailedEmail, mailedCode);
  return reply;
}

// Returning nothing hands the request back to the server's remaining reply sources. Sign-in and
// health come before the credential check, and an unknown path gets 404 even without a token.
std::optional<ScriptedReply> FakeHostedService::handleLocked(const RecordedRequest& request, std::string& mailedEmail,
                                                             std::string& mailedCode) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  if (path == "/v1/auth/request-code" && method == "POST") {
    const json body = objectBody(request.body);
    const std::string email = body.is_discarded() ? "" : textMember(body, "email");
    if (email.find('@') == std::string::npos) return refusal(400, "邮箱地址不对。", "invalid_email");
    const std::string code = options_.fixedCode.value_or(randomDigits(6, "0123456789", 10));
    // A new request replaces the earlier code for the address, which then no longer verifies.
    codes_[email] = code;
    mailedEmail = email;
    mailedCode = code;
    return ScriptedReply::withStatus(204);
  }
  if (path == "/v1/auth/verify" && method == "POST") {
    const json body = objectBody(request.body);
    if (body.is_discarded()) return refusal(400, "请求格式不对。", "invalid_request");
    const std::string email = textMember(body, "email");
    const std::string deviceID = textMember(body, "device_id");
    const auto code = codes_.find(email);
    // A failed attempt leaves the stored code in place, so the client can try again with it.
    if (code == codes_.end() || code->second != textMember(body, "code") || deviceID.empty()) {
      return refusal(400, "验证码不对或已过期。", "invalid_code");
    }
    // Erased on success, so a code signs in only once.
    codes_.erase(code);
    const std::string token = issueLocked(email, deviceID, textMember(body, "device_name"));
    return jsonReply(200, json{{"token", token}, {"email", email}, {"expires", "2027-01-01T00:00:00Z"}});
  }
  if (path == "/health" && method == "GET") return jsonReply(200, json{{"status", "ok"}});
  const bool accountRoute = path == "/v1/account" || path == "/v1/devices/revoke" || path == "/v1/dictionary";
  const bool relayRoute = path == "/v1/chat/completions" || path.ends_with("/rank");
  const bool voiceRoute = path == "/v1/audio/transcriptions";
  if (!accountRoute && !relayRoute && !voiceRoute) return refusal(404, "没有这个接口。", "not_found");
  const std::string* authorization = request.header("authorization");
  // Only the voice route tells an absent or bare credential from an unknown token; the other
  // routes answer both with the unknown-credential refusal.
  if (voiceRoute && (authorization == nullptr || *authorization == "Bearer " || *authorization == "Bearer")) {
    return refusal(401, "请先登录。", HostedVoiceRefusals::missingCredential);
  }
  Session* session = sessionLocked(request);
  if (session == nullptr) return refusal(401, "登录已失效，请重新登录。", HostedVoiceRefusals::unknownCredential);
  Account& account = accounts_[session->email];
  if (voiceRoute) return transcriptionLocked(request, account);
  if (relayRoute) {
    if (options_.quotaChars && account.usedChars >= *options_.quotaChars) {
      return refusal(429, "本月额度已用完。", "quota_exhausted");
    }
    // Charges an eighth of the body's bytes after the quota check, so one request may overshoot:
    // with a quota of 100 and 99 used, an 800-byte body passes and leaves 199, and the next is
    // refused.
    account.usedChars += static_cast<std::int64_t>(request.body.size() / 8);
    // The voice polish: the last user message is the transcript.
    const json body = objectBody(request.body);
    // The array and emptiness tests must precede `[0]` and `back()`, which need an element to
    // refer to.
    if (!body.is_discarded() && body.contains("messages") && body["messages"].is_array() &&
        !body["messages"].empty() && textMember(body["messages"][0], "content").find("语音识别的结果") != std::string::npos) {
      return ScriptedReply::chat(polishedTranscript(textMember(body["messages"].back(), "content")));
    }
    return std::nullopt;  // the toy model answers
  }
  if (path == "/v1/account" && method == "GET") return jsonReply(200, json::parse(accountReplyLocked(*session)));
  if (path == "/v1/devices/revoke" && method == "POST") {
    const json body = objectBody(request.body);
    const std::string deviceID = body.is_discarded() ? "" : textMember(body, "device_id");
    const auto before = account.devices.size();
    std::erase_if(account.devices, [&](const Device& device) { return device.id == deviceID; });
    if (account.devices.size() == before) return refusal(404, "找不到这台设备。", "device_not_found");
    // Copied because a device may revoke itself: the erase below can then destroy the very session
    // that `session` points to while the address is still being compared.
    const std::string email = session->email;
    std::erase_if(sessions_, [&](const auto& entry) {
      return entry.second.email == email && entry.second.deviceID == deviceID;
    });
    json devices = json::array();
    for (const Device& device : account.devices) {
      devices.push_back({{"device_id", device.id}, {"name", device.name}, {"this_device", false}});
    }
    return jsonReply(200, json{{"devices", devices}});
  }
  if (path == "/v1/dictionary" && method == "GET") return jsonReply(200, json::parse(encodeSyncRecords(account.dictionary)));
  if (path == "/v1/dictionary" && method == "PUT") {
    try {
      // Decoding finishes before the merge starts, so a body that fails to decode leaves the
      // dictionary untouched.
      mergeInto(account.dictionary, decodeSyncRecords(request.body));
    } catch (const SyncDecodeError&) {
      return refusal(400, "词库格式不对。", "invalid_dictionary");
    }
    return ScriptedReply::withStatus(204);
  }
  if (path == "/v1/dictionary" && method == "DELETE") {
    account.dictionary = {};
    return ScriptedReply::withStatus(204);
  }
  // Reached only by the account routes with a method they lack, such as GET on revoke; relay and
  // voice requests have returned by now, whatever their method.
  return refusal(405, "不支持这个方法。", "method_not_allowed");
}

}  // namespace brevanto::fakeendpoint
