/*
 * Carries the account operations over HTTP and turns replies into typed values or an
 * AccountFailure. The request path is exchange(): it checks the address, collects the reply under
 * a size cap and sorts the outcome by status. Sign-in, device revocation and cloud deletion go
 * through send(), which adds the JSON encoding, and then through decodeReply() or emptyReply().
 * The account snapshot and the dictionary transfers call exchange() directly, because they need
 * the status, the over-size flag or a body that is already encoded. Decoding is all or nothing:
 * one bad key rejects the whole reply.
 */
#include "app/account/AccountClient.h"

#include <algorithm>
#include <exception>

#include <unicode/uchar.h>

#include "app/account/AccountJson.h"
#include "core/llm/remote/UrlComponents.h"
#include "platform/Text.h"

namespace brevanto::account {
namespace {

using nlohmann::json;

const AccountFailure& badResponse() { return AccountFailure::badResponse; }

// Returns a view into `text`, so the caller's string must outlive the result. Text made of blanks
// alone gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Plain http would show the credential (and the sign-in code) to anyone on
// the way; only this machine is exempt.
bool isSafeDestination(std::string_view url) {
  // Parsed from the complete address, path included, so the check covers exactly what will be
  // requested.
  const std::optional<remote::UrlComponents> parts = remote::UrlComponents::parse(url);
  // An address without a scheme or host is refused rather than guessed at.
  if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return false;
  const std::string scheme = platform::asciiLowercased(*parts->scheme);
  if (scheme == "https") return true;
  // The host is percent-decoded before the loopback test, so an encoded spelling is judged by the
  // name it stands for.
  return scheme == "http" && remote::isLoopbackHost(remote::percentDecoded(*parts->host));
}

// Unicode space separators and the tab, not line breaks.
bool isTrimmedSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Returns a view into `text`. For "  a b " the first kept scalar sets start to 2 and the last sets
// end to 5, so the result is "a b" with the inner space intact.
std::string_view trimUnicodeSpaces(std::string_view text) {
  // Scan forward once, remembering where the last kept scalar ends.
  std::size_t start = 0;
  std::size_t end = 0;
  bool seenKept = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(text, offset);
    // Bytes that are not valid UTF-8 count as kept, so a malformed input is passed on rather than
    // silently shortened.
    const bool blank = step.valid && isTrimmedSpace(static_cast<UChar32>(step.scalar));
    if (!blank) {
      if (!seenKept) start = offset;
      seenKept = true;
      // Moves with each kept scalar; blanks after the last one never advance it, which is what
      // trims the tail.
      end = offset + step.length;
    }
    // The loop relies on decodeUtf8At reporting a length of at least one, for invalid bytes too.
    offset += step.length;
  }
  return seenKept ? text.substr(start, end - start) : std::string_view();
}

// Passes a failure from the exchange through unchanged. A 2xx body that is not JSON, nests too
// deep or lacks what `decode` requires becomes badResponse, so callers can tell a bad reply from a
// bad connection.
template <typename T>
AccountResult<T> decodeReply(const AccountResult<AccountClient::Reply>& sent,
                             std::optional<T> (*decode)(const json&)) {
  if (const AccountFailure* failure = failureOf(sent)) return *failure;
  const std::optional<json> body = reply::parseBounded(std::get<AccountClient::Reply>(sent).body);
  if (!body) return badResponse();
  std::optional<T> value = decode(*body);
  if (!value) return badResponse();
  return std::move(*value);
}

// For operations whose success carries no data: the 2xx body is not even parsed, so its content
// cannot turn success into failure.
std::optional<AccountFailure> emptyReply(const AccountResult<AccountClient::Reply>& sent) {
  if (const AccountFailure* failure = failureOf(sent)) return *failure;
  return std::nullopt;
}

// Checks that the three texts are there, not what they hold. An empty credential passes here and
// is turned away later by AccountCredentialStore::store().
std::optional<AccountClient::VerifiedLogin> decodeLogin(const json& body) {
  auto credential = reply::requiredText(body, AccountClient::credentialKey);
  auto email = reply::requiredText(body, "email");
  auto expires = reply::requiredText(body, "expires");
  if (!credential || !email || !expires) return std::nullopt;
  return AccountClient::VerifiedLogin{std::move(*credential), std::move(*email), std::move(*expires)};
}

// The account's counts are never below zero; a service that says so is
// shown as none used rather than as a negative number.
std::optional<std::int64_t> count(const std::optional<std::int64_t>& value) {
  // No figure stays no figure, which is distinct from zero; a reported -3 becomes 0.
  if (!value) return std::nullopt;
  return std::max<std::int64_t>(*value, 0);
}

// Builds the snapshot from a 2xx body. None makes account() answer unreachable, so a malformed
// reply leaves the stored credential alone.
std::optional<AccountState> decodeAccount(const json& body) {
  if (!body.is_object()) return std::nullopt;
  AccountState state;
  const auto email = reply::requiredText(body, "email");
  const auto requests = reply::optionalInteger(body, "requests_today");
  const auto quota = reply::optionalInteger(body, "quota_chars");
  const auto used = reply::optionalInteger(body, "used_chars");
  const auto resets = reply::optionalText(body, "resets_at");
  const auto renewed = reply::optionalText(body, AccountClient::credentialKey);
  // Unlike the optional figures, the device list must be present; contains() comes first because
  // at() throws on a missing key.
  const auto devices = body.contains("devices") ? reply::devices(body.at("devices")) : std::nullopt;
  // For the optional fields this tests the outer layer alone: a wrong type rejects the reply,
  // while a missing or null value passes and is stored as none below.
  if (!email || !requests || !quota || !used || !resets || !renewed || !devices) return std::nullopt;
  state.email = *email;
  state.requestsToday = count(*requests);
  state.quotaChars = count(*quota);
  state.usedChars = count(*used);
  state.resetsAt = *resets;
  state.devices = std::move(*devices);
  // None unless the reply carried a new credential; AccountOperations::refreshAccount() stores it
  // when it is not empty.
  state.renewedKey = *renewed;
  // The section may be missing or null, but once present it must hold both counts. {"words": 5}
  // without pairs rejects the whole account.
  if (const auto it = body.find("dictionary"); it != body.end() && !it->is_null()) {
    const auto words = reply::optionalInteger(*it, "words");
    const auto pairs = reply::optionalInteger(*it, "pairs");
    if (!it->is_object() || !words || !pairs || !*words || !*pairs) return std::nullopt;
    state.dictionaryWords = count(*words);
    state.dictionaryPairs = count(*pairs);
  }
  return state;
}

// A missing list is an error, while an empty array is a valid answer meaning that no device is
// left.
std::optional<std::vector<AccountDevice>> decodeRemaining(const json& body) {
  if (!body.is_object() || !body.contains("devices")) return std::nullopt;
  return reply::devices(body.at("devices"));
}

}  // namespace

// The transport is kept as a pointer and not owned, so it must outlive the client.
AccountClient::AccountClient(std::string baseURL, remote::RemoteChatTransport& session,
                             std::chrono::milliseconds timeout)
    : baseURL_(std::move(baseURL)), session_(&session), timeout_(timeout) {}

// Takes the service's own error object when its parts have the right types, and otherwise falls
// back to a general message. A usable message without a code still gets "http_" and the status as
// its code, which account() later relies on.
AccountFailure AccountClient::failure(std::string_view body, int status) {
  const std::string fallbackCode = "http_" + std::to_string(status);
  const std::optional<json> envelope = reply::parseBounded(body);
  if (envelope && envelope->is_object()) {
    const auto it = envelope->find("error");
    if (it != envelope->end() && it->is_object()) {
      const auto message = reply::requiredText(*it, "message");
      const auto code = reply::optionalText(*it, "code");
      const auto devicesValue = it->find("devices");
      const bool hasDevices = devicesValue != it->end() && !devicesValue->is_null();
      // A missing or null list becomes an empty one, so that none here can only mean a malformed
      // list, which sends the reply to the fallback below.
      const auto devices = hasDevices ? reply::devices(*devicesValue) : std::optional<std::vector<AccountDevice>>(std::vector<AccountDevice>{});
      if (message && code && devices) {
        return AccountFailure{code->value_or(fallbackCode), *message, *devices};
      }
    }
  }
  // Reached for HTML error pages, empty bodies and malformed envelopes. A bare 503 gives the code
  // "http_503".
  return AccountFailure{fallbackCode, "服务器出错了（" + std::to_string(status) + "），稍后再试。", {}};
}

// Reports trouble through Exchange::failure and never through an exception derived from
// std::exception. The bearer and the body are added only after the address has passed the check.
AccountClient::Exchange AccountClient::exchange(std::string_view path, std::string_view method, const std::string* body,
                                                std::optional<std::string_view> bearer,
                                                std::optional<std::chrono::milliseconds> timeout) const {
  remote::HttpRequest request;
  request.url = std::string(trimSpacesAndTabs(baseURL_)) + std::string(path);
  if (!isSafeDestination(request.url)) return {0, {}, AccountFailure::offline};
  request.method = std::string(method);
  request.timeout = timeout.value_or(timeout_);
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + std::string(*bearer));
  // A null pointer means no body and no Content-Type; a pointer to an empty string would still
  // send the header.
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  std::string received;
  bool tooLarge = false;
  // The sink holds references to two locals of this call, so the transport must not use it after
  // send() has returned.
  request.bodySink = [&received, &tooLarge](std::string_view piece) {
    // Tested before appending, so `received` never grows past the cap; a reply of exactly
    // maxReplyBytes is still accepted.
    if (received.size() + piece.size() > maxReplyBytes) {
      tooLarge = true;
      return false;
    }
    received.append(piece);
    return true;
  };
  try {
    const remote::HttpResponse response = session_->send(request);
    // Comes before the status checks, since the collected body is incomplete whatever the status
    // was. Only pullDictionary() looks at the flag; other callers see an ordinary offline failure.
    if (tooLarge) return {0, {}, AccountFailure::offline, true};
    // HTTP statuses start at 100, so anything lower means that no real reply came.
    if (response.status < 100) return {0, {}, AccountFailure::offline};
    // Redirects count as failures too: a 302 that reaches this point is not a reply to decode.
    if (response.status < 200 || response.status > 299) {
      return {response.status, {}, failure(received, response.status)};
    }
    return {response.status, std::move(received), std::nullopt};
  } catch (const std::exception&) {
    // A lost connection, a time-out, a cancelled call: all the same here.
    return {0, {}, AccountFailure::offline};
  }
}

// Drops the status of a failed exchange and keeps just the AccountFailure, which is why account()
// does not use it.
AccountResult<AccountClient::Reply> AccountClient::send(std::string_view path, std::string_view method,
                                                        const std::optional<json>& body,
                                                        std::optional<std::string_view> bearer,
                                                        std::optional<std::chrono::milliseconds> timeout) const {
  std::string text;
  // The replace handler writes U+FFFD for invalid UTF-8. The default handler would throw here,
  // outside the try block in exchange(), and break the promise that no operation throws.
  if (body) text = body->dump(-1, ' ', false, json::error_handler_t::replace);
  Exchange result = exchange(path, method, body ? &text : nullptr, bearer, timeout);
  if (result.failure) return std::move(*result.failure);
  return Reply{result.status, std::move(result.body)};
}

// Sent without a bearer, as no credential exists yet, and with the longer sign-in time-out of 20
// seconds instead of the usual 8.
std::optional<AccountFailure> AccountClient::requestCode(std::string_view email) const {
  return emptyReply(send("/v1/auth/request-code", "POST", json{{"email", email}}, std::nullopt, signInTimeout));
}

AccountResult<AccountClient::VerifiedLogin> AccountClient::verify(std::string_view email, std::string_view code,
                                                                  std::string_view deviceID,
                                                                  std::string_view deviceName) const {
  const json body{{"email", email}, {"code", code}, {"device_id", deviceID}, {"device_name", deviceName}};
  return decodeReply<VerifiedLogin>(send("/v1/auth/verify", "POST", body, std::nullopt, signInTimeout), decodeLogin);
}

// Decides whether the stored credential survives: refreshAccount() erases it on signedOut and
// keeps it on unreachable. Any new outcome that says nothing about the credential therefore
// belongs with unreachable.
AccountState AccountClient::account(std::string_view credential) const {
  if (credential.empty()) return AccountState::signedOut;
  // Uses exchange() so that the status is still at hand next to the failure.
  const Exchange result = exchange("/v1/account", "GET", nullptr, credential, std::nullopt);
  if (!result.failure) {
    const std::optional<json> body = reply::parseBounded(result.body);
    std::optional<AccountState> state = body ? decodeAccount(*body) : std::nullopt;
    // A 2xx page we cannot read comes from something between us and the
    // service (a captive portal's login page), not from a refusal.
    return state ? std::move(*state) : AccountState::unreachable;
  }
  const std::string& code = result.failure->code;
  // A proxy asking for its own login, a time-out or a rate limit says
  // nothing about the credential either.
  const bool transient = result.status == 407 || result.status == 408 || result.status == 429;
  // "offline" also covers a refused address and an over-long reply. A bare 502 page arrives as
  // "http_502" and is unreachable; a 401 matches none of the three tests and means signed out.
  if (code == "offline" || code.starts_with("http_5") || transient) return AccountState::unreachable;
  return AccountState::signedOut;
}

// The reply lists the devices that remain after the removal, so success needs a readable list and
// not just a 2xx status.
AccountResult<std::vector<AccountDevice>> AccountClient::revokeDevice(std::string_view credential,
                                                                      std::string_view deviceID) const {
  return decodeReply<std::vector<AccountDevice>>(
      send("/v1/devices/revoke", "POST", json{{"device_id", deviceID}}, credential), decodeRemaining);
}

std::optional<AccountFailure> AccountClient::pushDictionary(std::string_view credential,
                                                            const std::vector<SyncWord>& words,
                                                            const std::vector<SyncPair>& pairs) const {
  // encodeSyncRecords() already yields the wire text, so it goes to exchange() as it is instead of
  // through send(), which would expect a JSON value.
  const std::string body = encodeSyncRecords(SyncRecords{words, pairs});
  Exchange result = exchange("/v1/dictionary", "PUT", &body, credential, dictionaryTimeout);
  return result.failure;
}

// Built once, on first use. The limits in the message come from DictionaryRecordRules, so the text
// follows when they change; the byte limit is divided down to whole megabytes.
const AccountFailure& AccountClient::dictionaryTooLarge() {
  static const AccountFailure failure{
      "dictionary_too_large",
      "云端词库太大（超过 " + std::to_string(DictionaryRecordRules::maxWordRecords) + " 个词、" +
          std::to_string(DictionaryRecordRules::maxPairRecords) + " 组改正或 " +
          std::to_string(DictionaryRecordRules::maxDocumentBytes / (1024 * 1024)) +
          " MB），这次没有合并，本机词库没有变。",
      {}};
  return failure;
}

AccountResult<SyncRecords> AccountClient::pullDictionary(std::string_view credential) const {
  Exchange result = exchange("/v1/dictionary", "GET", nullptr, credential, dictionaryTimeout);
  // Must precede the general failure test: exchange() sets an offline failure along with the flag,
  // and the user would be told about the connection instead of the size.
  if (result.tooLarge) return dictionaryTooLarge();
  if (result.failure) return std::move(*result.failure);
  try {
    // The size is checked a second time while decoding, since a reply within the byte cap can
    // still break the record limits.
    return decodeSyncRecords(result.body);
  } catch (const SyncTooLargeError&) {
    return dictionaryTooLarge();
  } catch (const SyncDecodeError&) {
    return badResponse();
  }
}

// An empty optional body, so the DELETE carries neither content nor a Content-Type.
std::optional<AccountFailure> AccountClient::deleteDictionary(std::string_view credential) const {
  return emptyReply(send("/v1/dictionary", "DELETE", std::nullopt, credential));
}

// Trims every Unicode space separator, so the full-width space U+3000 of a Chinese input method
// goes as well. Line breaks stay.
std::string normalisedEmail(std::string_view typed) { return platform::lowercased(trimUnicodeSpaces(typed)); }

std::string normalisedCode(std::string_view typed) { return std::string(trimUnicodeSpaces(typed)); }

}  // namespace brevanto::account
