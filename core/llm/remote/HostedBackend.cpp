/*
 * Decides which address stands for the hosted service and builds the relay's configuration for it.
 * resolve() reads the stored override and passes it to accepted(), which checks the scheme before
 * the user part and host; an override that is absent, blank or refused ends as the production
 * environment. config() then takes the chosen base together with the credential, leaving the
 * checks to RemoteLLMConfig.
 */
#include "core/llm/remote/HostedBackend.h"

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/UrlComponents.h"
#include "platform/Text.h"

namespace brevanto::remote {

const HostedBackend::Environment HostedBackend::Environment::production{std::string(HostedBackend::baseURL),
                                                                         std::nullopt};

RemoteLLMConfig HostedBackend::config(std::string_view credential, std::string_view base) {
  return RemoteLLMConfig{std::string(base), std::string(modelField), std::string(credential)};
}

HostedBackend::Environment HostedBackend::Environment::resolve(const platform::DefaultsStore& defaults) {
  const std::string stored = defaults.string(baseURLKey).value_or("");
  return accepted(stored).value_or(production);
}

std::optional<HostedBackend::Environment> HostedBackend::Environment::accepted(std::string_view override) {
  const std::string text(chartext::trimmed(override));
  if (text.empty()) return std::nullopt;
  const std::optional<UrlComponents> parts = UrlComponents::parse(text);
  if (!parts || !parts->scheme) return std::nullopt;
  const std::string scheme = platform::asciiLowercased(*parts->scheme);
  const bool secure = scheme == "https";
  const bool local = scheme == "http" && parts->host && isLoopbackHost(*parts->host);
  if (!secure && !local) {
    BrevantoLog::model().error("hosted base URL override ignored: only https or http to this machine scheme=%{public}s",
                               scheme.c_str());
    return std::nullopt;
  }
  // A user name or password before the host sends the credential where the
  // address only seems to point ("http://good@127.0.0.1:9/",
  // "https://svc.example@elsewhere/"), and an address without a host names
  // no service.
  if (parts->userinfo || !parts->host || parts->host->empty()) {
    BrevantoLog::model().error("hosted base URL override ignored: user name or password, or no host");
    return std::nullopt;
  }
  // The text is kept as typed apart from the trim; trailing slashes and a missing path are dealt
  // with later by RemoteLLMConfig. The label is set even when the override spells out the
  // production address, so such an environment still compares unequal to production.
  return Environment{text, percentDecoded(*parts->host)};
}

}  // namespace brevanto::remote
