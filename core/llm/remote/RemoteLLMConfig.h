#pragma once

// One chat-completions endpoint of the OpenAI-compatible kind: the base URL
// as the user typed it, the model name and the API key (the hosted relay's
// is the account credential). Every request address is derived here, through
// one normalisation of the typed base:
//   trim; drop trailing "/"; it must parse with an http or https scheme and a
//   non-empty host; a base ending in "/chat/completions" is cut back to what
//   precedes it; a base without a path gets "/v1"; any other is kept as typed.
// A base that carries a user part, a query or a fragment is refused: the key
// travels in a header, and credentials or parameters in the address would be
// sent to the server and shown in the status rows.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/llm/remote/UrlComponents.h"

namespace brevanto::remote {

// A parsed request address.
struct RequestURL {
  std::string text;
  UrlComponents components;
  bool operator==(const RequestURL& other) const { return text == other.text; }
};

// Why a configuration names no usable endpoint.
enum class ConfigProblem { none, noBaseURL, invalidBaseURL, credentialsOrQueryInURL, noModel, invalidKey };

struct RemoteLLMConfig {
  std::string baseURL;
  std::string model;
  std::string apiKey;  // empty: no key

  static constexpr std::string_view chatCompletionsPath = "/chat/completions";
  static constexpr std::string_view bareHostPrefix = "/v1";
  static constexpr std::string_view rankPath = "/rank";
  static const RemoteLLMConfig empty;

  std::optional<RequestURL> endpointURL() const;
  std::optional<RequestURL> rankURL() const;
  // A usable endpoint URL and a model that is not blank; the key plays no part.
  bool isConfigured() const;
  // Host of the endpoint URL as written, with ":port" when one is given;
  // "未配置" without one.
  std::string displayHost() const;
  std::string trimmedModel() const;
  // The key trimmed of white space; empty when there is none.
  std::string trimmedKey() const;
  // The first reason the configuration cannot be sent, the key's included.
  ConfigProblem problem() const;
  // The endpoint is reached over plain http and not on this machine.
  bool sendsInTheClear() const;

  // "RemoteLLMConfig(host: …, model: …, key: set|none)": never the key.
  std::string description() const;

  bool operator==(const RemoteLLMConfig&) const = default;
};

// The configured base in its normalised text; nothing when it is unusable.
std::optional<std::string> normalizedBaseURL(std::string_view baseURL);

// A key that can go into a header: no control character once trimmed.
bool isUsableAPIKey(std::string_view apiKey);

std::ostream& operator<<(std::ostream& out, const RemoteLLMConfig& config);

}  // namespace brevanto::remote
