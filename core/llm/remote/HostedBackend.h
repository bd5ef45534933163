#pragma once

// The hosted relay: the hosted service's chat-completions endpoint, reached
// with the account credential as its key and a fixed model name.

#include <optional>
#include <string>
#include <string_view>

#include "core/llm/remote/RemoteLLMConfig.h"
#include "platform/DefaultsStore.h"

namespace brevanto::remote {

struct HostedBackend {
  // The production service.
  static constexpr std::string_view baseURL = "https://api.brevanto.org";
  static constexpr std::string_view modelField = "brevanto-cloud";
  static constexpr std::string_view displayName = "Brevanto 云端模型";

  // The relay's configuration; nothing is checked here.
  static RemoteLLMConfig config(std::string_view credential, std::string_view baseURL);

  // The hosted service the process talks to, resolved once at start.
  struct Environment {
    std::string baseURL;
    std::optional<std::string> label;  // only for a developer override

    static constexpr std::string_view baseURLKey = "BrevantoHostedBaseURL";
    static const Environment production;

    // The override under "BrevantoHostedBaseURL" when it parses with a
    // scheme. Because the relay receives the account credential, only https,
    // or http to this machine, is honoured; any other override is ignored
    // with a log line.
    static Environment resolve(const platform::DefaultsStore& defaults);
    // The environment of one override text, or nothing when it is empty,
    // unparsable, neither https nor http to this machine, without a host,
    // or with a user name or password.
    static std::optional<Environment> accepted(std::string_view override);

    bool operator==(const Environment&) const = default;
  };
};

}  // namespace brevanto::remote
