#pragma once

// RFC 3986 components of a URL reference: what the endpoint configuration
// needs to know of a typed address (scheme, user part, host, port, path,
// query, fragment). A text with characters outside the RFC's sets, a bad
// percent escape or a port that is not a number up to 65535 does not parse.
// Texts are kept as typed (letter case and percent escapes included).

#include <optional>
#include <string>
#include <string_view>

namespace brevanto::remote {

struct UrlComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> userinfo;
  // Present exactly when the reference has an authority ("//…"); may be empty.
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  static std::optional<UrlComponents> parse(std::string_view text);
};

// The host with its percent escapes decoded (no port).
std::string percentDecoded(std::string_view text);

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool isLoopbackHost(std::string_view host);

}  // namespace brevanto::remote
