#pragma once

// The HTTP layer under the endpoint client: one request out, its status and
// body back, or a TransportError. A call blocks its caller and gives up when
// the stop token is requested; the connection is closed before it returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Task.h"

namespace brevanto::remote {

struct HttpRequest {
  std::string url;
  std::string method = "POST";
  // Never printed or logged: the "Authorization" header carries the key.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{15000};  // 0: no overall time-out
  // When set, the body goes here piece by piece as it arrives instead of
  // into HttpResponse::body, without the transport's size cap; returning
  // false ends the transfer with a TransportError.
  std::function<bool(std::string_view)> bodySink;
  // The speed floor: a transfer whose speed stays under
  // `minimumBytesPerSecond` for `stallTimeout` fails. A request without an
  // overall time-out always has the floor, over defaultStallWindow when it
  // names no window, so no transfer can trickle on for ever.
  static constexpr std::int64_t defaultMinimumBytesPerSecond = 10'000;
  static constexpr std::chrono::seconds defaultStallWindow{60};
  std::chrono::seconds stallTimeout{0};
  std::int64_t minimumBytesPerSecond = defaultMinimumBytesPerSecond;

  // The value of a header (first match, name compared without case).
  const std::string* header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

class TransportError : public std::runtime_error {
 public:
  enum class Kind { cancelled, urlError, other };
  TransportError(Kind kind, int code, const std::string& message)
      : std::runtime_error(message), kind_(kind), code_(code) {}
  Kind kind() const noexcept { return kind_; }
  // The HTTP client's error code for urlError.
  int code() const noexcept { return code_; }

 private:
  Kind kind_;
  int code_;
};

class RemoteChatTransport {
 public:
  virtual ~RemoteChatTransport() = default;
  // Any thread, several calls at once. Throws TransportError.
  virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = runtime::currentStopToken()) = 0;

 protected:
  RemoteChatTransport() = default;
  RemoteChatTransport(const RemoteChatTransport&) = default;
  RemoteChatTransport& operator=(const RemoteChatTransport&) = default;
};

}  // namespace brevanto::remote
