#pragma once

// RemoteChatTransport over libcurl: one multi handle, driven by a task of the
// runtime, carries every request of the transport (connections to one host
// are reused between requests). Each request has the HTTP-level time-out
// of its HttpRequest (15 s by default); certificates are checked; redirects
// are never followed (a redirect is an answer with its 3xx status, so the
// bearer token never reaches another host); only http and https; no cookies
// and no cache; proxies only as libcurl's standard environment variables
// say. A cancelled request is removed from the multi handle, which closes
// its connection, before send() returns.

#include <cstddef>
#include <memory>

#include "core/llm/remote/RemoteChatTransport.h"
#include "platform/runtime/Task.h"

namespace brevanto::remote {

class CurlChatTransport final : public RemoteChatTransport {
 public:
  static constexpr std::chrono::seconds requestTimeout{15};
  // Replies larger than this end as an error rather than filling memory.
  static constexpr std::size_t maxResponseBytes = 4 * 1024 * 1024;

  CurlChatTransport();
  ~CurlChatTransport() override;
  CurlChatTransport(const CurlChatTransport&) = delete;
  CurlChatTransport& operator=(const CurlChatTransport&) = delete;

  HttpResponse send(const HttpRequest& request, std::stop_token stop = runtime::currentStopToken()) override;

 private:
  struct Transfer;
  struct Shared;
  void run(std::stop_token stop);

  std::shared_ptr<Shared> shared_;
  runtime::Task<void> loop_;
};

}  // namespace brevanto::remote
