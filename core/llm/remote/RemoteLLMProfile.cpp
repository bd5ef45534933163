/*
 * Gives a profile its display and log text and settles which profile of a set is in use, with a
 * missing or stale active identifier falling back to the first profile and an empty set yielding
 * the empty configuration.
 */
#include "core/llm/remote/RemoteLLMProfile.h"

#include "core/llm/CharacterText.h"

namespace brevanto::remote {

const RemoteLLMProfileSet RemoteLLMProfileSet::empty{};

std::string RemoteLLMProfile::displayName() const {
  std::string trimmedName(chartext::trimmed(name));
  if (!trimmedName.empty()) return trimmedName;
  if (config.isConfigured()) return config.displayHost();
  return "新配置";
}

std::string RemoteLLMProfile::description() const {
  return "RemoteLLMProfile(name: " + displayName() + ", " + config.description() + ")";
}

// The result points into `profiles`, so it must not be used once that vector changes or the set is
// gone.
const RemoteLLMProfile* RemoteLLMProfileSet::active() const {
  if (profiles.empty()) return nullptr;
  if (activeID) {
    for (const RemoteLLMProfile& profile : profiles) {
      if (profile.id == *activeID) return &profile;
    }
  }
  return &profiles.front();
}

RemoteLLMConfig RemoteLLMProfileSet::activeConfig() const {
  const RemoteLLMProfile* profile = active();
  return profile ? profile->config : RemoteLLMConfig::empty;
}

std::ostream& operator<<(std::ostream& out, const RemoteLLMProfile& profile) {
  return out << profile.description();
}

}  // namespace brevanto::remote
