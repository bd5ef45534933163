/*
 * Derives the request addresses, display texts and problem reports from the three typed fields of
 * a configuration. normalize() cleans and judges the typed base, joined() appends a path and
 * parses the result again, and endpointURL() and rankURL() are thin calls to it. The other checks
 * build on endpointURL(), so a rule changed in normalize() reaches requests, status texts and
 * problem() alike. Nothing is cached: the fields are read afresh on each call.
 */
#include "core/llm/remote/RemoteLLMConfig.h"

#include "core/llm/CharacterText.h"
#include "platform/Text.h"

namespace brevanto::remote {
namespace {

constexpr std::string_view kNotConfigured = "未配置";

struct Normalized {
  std::optional<std::string> text;
  ConfigProblem problem = ConfigProblem::none;
};

Normalized normalize(std::string_view baseURL) {
  std::string text(chartext::trimmed(baseURL));
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return {std::nullopt, ConfigProblem::noBaseURL};
  const std::optional<UrlComponents> parts = UrlComponents::parse(text);
  if (!parts || !parts->scheme) return {std::nullopt, ConfigProblem::invalidBaseURL};
  const std::string scheme = platform::asciiLowercased(*parts->scheme);
  if (scheme != "http" && scheme != "https") return {std::nullopt, ConfigProblem::invalidBaseURL};
  if (!parts->host || parts->host->empty()) return {std::nullopt, ConfigProblem::invalidBaseURL};
  if (parts->userinfo || parts->query || parts->fragment) {
    return {std::nullopt, ConfigProblem::credentialsOrQueryInURL};
  }
  if (text.ends_with(RemoteLLMConfig::chatCompletionsPath)) {
    text.resize(text.size() - RemoteLLMConfig::chatCompletionsPath.size());
    return {std::move(text), ConfigProblem::none};
  }
  if (parts->path.empty()) text += RemoteLLMConfig::bareHostPrefix;
  return {std::move(text), ConfigProblem::none};
}

std::optional<RequestURL> joined(std::string_view baseURL, std::string_view path) {
  std::optional<std::string> base = normalize(baseURL).text;
  if (!base) return std::nullopt;
  std::string text = *base + std::string(path);
  // Parsed again so that the components describe the full request address and not just the base.
  std::optional<UrlComponents> parts = UrlComponents::parse(text);
  if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
  return RequestURL{std::move(text), std::move(*parts)};
}

}  // namespace

const RemoteLLMConfig RemoteLLMConfig::empty{};

std::optional<std::string> normalizedBaseURL(std::string_view baseURL) { return normalize(baseURL).text; }

// Judges the trimmed key, so what goes into a header must be trimmedKey() and not the raw field.
// An empty key passes, as it means no key; bytes from 0x80 up pass too.
bool isUsableAPIKey(std::string_view apiKey) {
  for (const char c : chartext::trimmed(apiKey)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;  // C0 controls and DEL
  }
  return true;
}

std::optional<RequestURL> RemoteLLMConfig::endpointURL() const { return joined(baseURL, chatCompletionsPath); }

std::optional<RequestURL> RemoteLLMConfig::rankURL() const { return joined(baseURL, rankPath); }

bool RemoteLLMConfig::isConfigured() const { return endpointURL().has_value() && !trimmedModel().empty(); }

std::string RemoteLLMConfig::displayHost() const {
  const std::optional<RequestURL> url = endpointURL();
  if (!url || !url->components.host || url->components.host->empty()) return std::string(kNotConfigured);
  std::string out = *url->components.host;
  if (url->components.port) out += ":" + std::to_string(*url->components.port);
  return out;
}

std::string RemoteLLMConfig::trimmedModel() const { return std::string(chartext::trimmed(model)); }

std::string RemoteLLMConfig::trimmedKey() const { return std::string(chartext::trimmed(apiKey)); }

// Goes from address to model to key and stops at the first fault. A configuration for which
// isConfigured() is true can still report invalidKey here.
ConfigProblem RemoteLLMConfig::problem() const {
  const ConfigProblem base = normalize(baseURL).problem;
  if (base != ConfigProblem::none) return base;
  if (!endpointURL()) return ConfigProblem::invalidBaseURL;
  if (trimmedModel().empty()) return ConfigProblem::noModel;
  if (!isUsableAPIKey(apiKey)) return ConfigProblem::invalidKey;
  return ConfigProblem::none;
}

bool RemoteLLMConfig::sendsInTheClear() const {
  const std::optional<RequestURL> url = endpointURL();
  if (!url) return false;
  return platform::asciiLowercased(url->components.scheme.value_or("")) == "http" &&
         !isLoopbackHost(url->components.host.value_or(""));
}

std::string RemoteLLMConfig::description() const {
  return "RemoteLLMConfig(host: " + displayHost() + ", model: " + trimmedModel() +
         ", key: " + (apiKey.empty() ? "none" : "set") + ")";
}

std::ostream& operator<<(std::ostream& out, const RemoteLLMConfig& config) { return out << config.description(); }

}  // namespace brevanto::remote
