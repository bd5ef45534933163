#pragma once

// Named custom endpoints: a profile is an identifier, a name, an endpoint
// configuration and whether the endpoint refuses "reasoning_effort".

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/llm/remote/RemoteLLMConfig.h"
#include "platform/Uuid.h"

namespace brevanto::remote {

struct RemoteLLMProfile {
  platform::Uuid id;
  std::string name;
  RemoteLLMConfig config;  // the key is empty when loaded as metadata only
  bool reasoningEffortRejected = false;

  // The trimmed name; else the endpoint's host when configured; else "新配置".
  std::string displayName() const;
  // "RemoteLLMProfile(name: …, RemoteLLMConfig(…))": never the key.
  std::string description() const;

  bool operator==(const RemoteLLMProfile&) const = default;
};

struct RemoteLLMProfileSet {
  std::vector<RemoteLLMProfile> profiles;
  std::optional<platform::Uuid> activeID;

  static const RemoteLLMProfileSet empty;

  // The profile named by activeID, else the first; nothing without profiles.
  const RemoteLLMProfile* active() const;
  RemoteLLMConfig activeConfig() const;

  bool operator==(const RemoteLLMProfileSet&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RemoteLLMProfile& profile);

}  // namespace brevanto::remote
