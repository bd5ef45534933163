/*
 * Sends one clip to the hosted service in a blocking POST and returns the recognised text.
 * transcribe settles the address, then the credential, then the body, and any of these failing
 * throws before a byte is sent. sendHostedVoiceRequest runs the transfer under two stop signals,
 * the turn's cancel and the revocation. What goes wrong on the way is turned into a VoiceError by
 * one of the two failure overloads: one takes the HTTP status and the code found by errorCode, the
 * other the transport's own error.
 */
#include "app/voice/HostedVoiceTranscriber.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/UrlComponents.h"
#include "core/voice/HostedVoiceRefusals.h"
#include "platform/DefaultsStore.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The steady clock keeps the latency right when the wall clock is set during a request.
long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Wraps the fixed credential in a source that gives the same string at every call, so transcribe
// has one way to read it. With no revoked token passed, the default one never asks for a stop.
HostedVoiceTranscriber::HostedVoiceTranscriber(LLMBackendID id, std::string baseURL, std::string credential,
                                               std::shared_ptr<remote::RemoteChatTransport> session)
    : HostedVoiceTranscriber(id, std::move(baseURL), CredentialSource([credential = std::move(credential)] {
                               return credential;
                             }),
                             std::move(session)) {}

HostedVoiceTranscriber::HostedVoiceTranscriber(LLMBackendID id, std::string baseURL, CredentialSource credential,
                                               std::shared_ptr<remote::RemoteChatTransport> session,
                                               std::stop_token revoked)
    : id_(id),
      baseURL_(std::move(baseURL)),
      credential_(std::move(credential)),
      session_(std::move(session)),
      revoked_(std::move(revoked)) {}

std::optional<std::string> HostedVoiceTranscriber::transcriptionsURL(std::string_view base) {
  std::string text(platform::trimWhitespace(base));
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return std::nullopt;
  const std::optional<remote::UrlComponents> parsed = remote::UrlComponents::parse(text);
  if (!parsed || !parsed->scheme || !parsed->host || parsed->host->empty()) return std::nullopt;
  const std::string scheme = lowered(*parsed->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (parsed->path.empty()) text += "/v1";
  text += "/audio/transcriptions";
  // The joined string is parsed once more, so a result that no longer reads as a URL is refused
  // here and not at the send.
  if (!remote::UrlComponents::parse(text)) return std::nullopt;
  return text;
}

bool HostedVoiceTranscriber::carriesCredentialSafely(std::string_view url) {
  const std::optional<remote::UrlComponents> parsed = remote::UrlComponents::parse(url);
  if (!parsed || !parsed->scheme || !parsed->host) return false;
  const std::string scheme = lowered(*parsed->scheme);
  // The host is percent-decoded before the loopback test, so an escaped spelling is judged by the
  // name it stands for.
  return scheme == "https" || (scheme == "http" && remote::isLoopbackHost(remote::percentDecoded(*parsed->host)));
}

// The audio is base64 because JSON strings cannot hold raw bytes. dump throws on text that is not
// valid UTF-8, which the hotwords or the context could contain; transcribe catches that.
std::string HostedVoiceTranscriber::body(const VoiceRequest& request) {
  const std::span<const std::uint8_t> wav = request.clip.wav();
  nlohmann::ordered_json body;
  body["audio_base64"] =
      platform::base64Encode(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  body["format"] = "wav";
  body["sample_rate"] = 16000;
  // The duration counts milliseconds, so 2500 is sent as 2.5.
  body["duration_seconds"] = static_cast<double>(request.clip.duration().count()) / 1000.0;
  body["hotwords"] = request.hotwords;
  body["context"] = request.precedingContext;
  return body.dump();
}

std::optional<std::string> HostedVoiceTranscriber::errorCode(std::string_view reply) {
  // Parsing without exceptions makes a reply that is not JSON, such as a proxy's HTML page, a
  // plain "no code".
  const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return std::nullopt;
  // A "code" that is not a string is passed over for the "type": {"code": 7, "type": "busy"} gives
  // "busy".
  for (const char* key : {"code", "type"}) {
    const auto value = error->find(key);
    if (value != error->end() && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

// The order matters: a known refusal code wins over any status, and a timeout over the status
// table. The refusal is passed on in lower case, the form the comparisons here use.
VoiceError HostedVoiceTranscriber::failure(int status, const std::optional<std::string>& code) {
  const std::string lower = lowered(code.value_or(""));
  if (HostedVoiceRefusals::contains(lower)) return VoiceError::backendFailed(lower);
  if (lower == "upstream_timeout" || status == 504) return VoiceError::backendFailed("timeout");
  // The words count only for 403 and 429. A 429 with "monthly_quota" is an exhausted quota, a 429
  // without a code is "http429", and a 500 with "monthly_quota" stays "http500".
  const bool limit = lower.find("quota") != std::string::npos || lower.find("cap") != std::string::npos ||
                     lower.find("limit") != std::string::npos;
  switch (status) {
    case 401: return VoiceError::backendFailed("http401");
    case 413: return VoiceError::tooLong();
    case 403: return limit ? VoiceError::quotaExhausted() : VoiceError::backendFailed("http403");
    case 429: return limit ? VoiceError::quotaExhausted() : VoiceError::backendFailed("http429");
    default: return VoiceError::backendFailed("http" + std::to_string(status));
  }
}

VoiceError HostedVoiceTranscriber::failure(const remote::TransportError& error) {
  switch (error.kind()) {
    case remote::TransportError::Kind::cancelled:
      return VoiceError::cancelled();
    case remote::TransportError::Kind::other:
      return VoiceError::backendFailed("transportError");
    // Only this kind goes on to the table of libcurl codes below.
    case remote::TransportError::Kind::urlError:
      break;
  }
  switch (error.code()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return VoiceError::offline();
    case CURLE_OPERATION_TIMEDOUT:
      return VoiceError::backendFailed("timeout");
    default:
      // The number stays in the reason, so code 60 is reported as "urlError60".
      return VoiceError::backendFailed("urlError" + std::to_string(error.code()));
  }
}

// Blocks until the transfer ends. Tokens, not the exception's kind, decide what a stopped transfer
// means, since the transport sees one merged stop and cannot tell which signal caused it.
remote::HttpResponse sendHostedVoiceRequest(remote::RemoteChatTransport& session, const remote::HttpRequest& request,
                                            std::stop_token stop, std::stop_token revoked) {
  const auto signedOut = [] { return VoiceError::backendFailed(std::string(HostedVoiceRefusals::missingCredential)); };
  if (revoked.stop_requested()) throw signedOut();
  // Either the turn's cancel or the revocation ends the transfer.
  std::stop_source either;
  // A stop_callback runs at once if its token is already set, so a stop that comes just before
  // this line is not lost. Both callbacks are declared after the source they refer to and are
  // therefore destroyed before it.
  const std::stop_callback onStop(stop, [&either] { either.request_stop(); });
  const std::stop_callback onRevoked(revoked, [&either] { either.request_stop(); });
  remote::HttpResponse reply;
  try {
    reply = session.send(request, either.get_token());
  } catch (const remote::TransportError& error) {
    // The cancel is asked first: when both signals are set, the turn ends as cancelled and not as
    // signed out.
    if (stop.stop_requested()) throw VoiceError::cancelled();
    if (revoked.stop_requested()) throw signedOut();
    throw HostedVoiceTranscriber::failure(error);
  } catch (const std::exception&) {
    if (revoked.stop_requested()) throw signedOut();
    throw VoiceError::backendFailed("transportError");
  }
  // A reply that arrived although a stop was requested is thrown away, so a cancelled turn yields
  // no text.
  if (stop.stop_requested()) throw VoiceError::cancelled();
  if (revoked.stop_requested()) throw signedOut();
  return reply;
}

std::string HostedVoiceTranscriber::transcribe(const VoiceRequest& request, std::stop_token stop) {
  const std::optional<std::string> url = transcriptionsURL(baseURL_);
  if (!url || !carriesCredentialSafely(*url)) throw VoiceError::backendFailed("badBaseURL");
  // Signed out: nothing, and no audio, leaves this machine.
  const std::string credential = credential_ ? credential_() : std::string();
  // An empty source, an empty credential and a revoked client all end in the same error, before
  // the clip is encoded.
  if (credential.empty() || revoked_.stop_requested()) {
    throw VoiceError::backendFailed(std::string(HostedVoiceRefusals::missingCredential));
  }
  remote::HttpRequest http;
  http.url = *url;
  http.method = "POST";
  http.timeout = requestTimeout;
  http.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + credential}};
  try {
    http.body = body(request);
  } catch (const nlohmann::json::exception&) {
    throw VoiceError::backendFailed("encodeFailed");
  }
  const auto start = std::chrono::steady_clock::now();
  const remote::HttpResponse reply = sendHostedVoiceRequest(*session_, http, stop, revoked_);
  const long latency = millisecondsSince(start);
  if (reply.status != 200) {
    BrevantoLog::voice().error("transcribe failed status=%{public}ld latencyMs=%ld bytes=%ld",
                               static_cast<long>(reply.status), latency, static_cast<long>(http.body.size()));
    throw failure(reply.status, errorCode(reply.body));
  }
  const nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
  // "text" must be there and be a string, but it may be empty: silence is a valid answer, not a
  // decoding failure.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string()) {
    throw VoiceError::backendFailed("undecodable");
  }
  // In the log, -1 means the service named no billed seconds. Absent and null are both accepted; a
  // value such as 3.5 or "3" rejects the whole reply.
  long billed = -1;
  if (const auto seconds = parsed.find("billed_seconds"); seconds != parsed.end() && !seconds->is_null()) {
    if (!seconds->is_number_integer()) throw VoiceError::backendFailed("undecodable");
    billed = seconds->get<long>();
  }
  std::string text = parsed["text"].get<std::string>();
  BrevantoLog::voice().notice("transcribe ok latencyMs=%ld bytes=%ld billedSeconds=%ld chars=%ld", latency,
                              static_cast<long>(http.body.size()), billed, static_cast<long>(chartext::count(text)));
  return text;
}

}  // namespace brevanto
