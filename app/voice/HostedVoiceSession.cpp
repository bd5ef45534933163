/*
 * Sends a GET to a server's health address in a background task and logs the status and the time
 * taken. The caller gets no result, and a call made while a warm-up is running does nothing. The
 * destructor cancels the task and waits for it.
 */
#include "app/voice/HostedVoiceSession.h"

#include <algorithm>
#include <cctype>

#include "app/voice/HostedVoiceTranscriber.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/remote/UrlComponents.h"
#include "platform/Text.h"

namespace brevanto {

HostedVoiceSession::HostedVoiceSession(std::shared_ptr<remote::RemoteChatTransport> transport)
    : transport_(std::move(transport)) {}

HostedVoiceSession::~HostedVoiceSession() {
  task_.cancel();
  // Cancelled first so the join need not wait for a full request; valid() covers a session that
  // never started one.
  if (task_.valid()) task_.join();
}

std::optional<std::string> HostedVoiceSession::healthURL(std::string_view base) {
  std::string text(platform::trimWhitespace(base));
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return std::nullopt;
  const std::optional<remote::UrlComponents> parsed = remote::UrlComponents::parse(text);
  if (!parsed || !parsed->scheme || !parsed->host || parsed->host->empty()) return std::nullopt;
  std::string scheme = *parsed->scheme;
  // The comparison below is case-sensitive. The unsigned char matters because tolower is undefined
  // for negative values.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // Only scheme, host and port are carried over, so a base ending in /v1 still leads to /health at
  // the root.
  std::string url = scheme + "://" + *parsed->host;
  if (parsed->port) url += ":" + std::to_string(*parsed->port);
  return url + "/health";
}

void HostedVoiceSession::warmUp(std::string_view baseURL, std::string_view credential) {
  // The credential only decides whether to warm up; it is not put into the request.
  if (credential.empty()) return;
  const std::optional<std::string> url = healthURL(baseURL);
  if (!url || !HostedVoiceTranscriber::carriesCredentialSafely(*url)) return;
  if (warming()) return;
  remote::HttpRequest request;
  request.url = *url;
  request.method = "GET";
  request.timeout = warmUpTimeout;
  // The task owns its request and a share of the transport, and does not capture the session
  // itself.
  task_ = runtime::spawn([transport = transport_, request = std::move(request)](std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    long status = -1;
    bool failed = false;
    try {
      status = transport->send(request, stop).status;
    } catch (const std::exception&) {
      // The status stays -1 in the log when sending throws.
      failed = true;
    }
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    BrevantoLog::voice().notice("warm-up status=%ld ms=%ld failed=%{bool}d", status, ms, failed);
  });
}

}  // namespace brevanto
