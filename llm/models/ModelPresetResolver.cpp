/*
 * Chooses the preset from the stored defaults, with a fixed fallback, and logs each choice with
 * its reason. persist() and clearOverride() only change the stored value; the next resolve() sees
 * it.
 */
#include "llm/models/ModelPresetResolver.h"

#include <string>

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::llm::ModelPresetResolver {

ModelPreset resolve(const platform::DefaultsStore& userDefaults, std::uint64_t physicalMemoryBytes) {
  const double ramGB = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
  if (const std::optional<std::string> stored = userDefaults.string(userDefaultsKey)) {
    // A known preset is not enough: a stored "fast" parses but isn't distributed, so it is passed
    // over and left in the store.
    if (const std::optional<ModelPreset> preset = modelPreset(*stored); preset && isDistributed(*preset)) {
      // "%s" needs a terminated string, which a view doesn't promise; the temporary lives until
      // the call returns.
      BrevantoLog::model().notice("preset=%{public}s reason=userOverride ramGB=%.*f",
                                  std::string(rawValue(*preset)).c_str(), 1, ramGB);
      return *preset;
    }
  }
  constexpr ModelPreset fallback = ModelPreset::light;
  BrevantoLog::model().notice("preset=%{public}s reason=ramAwareDefault ramGB=%.*f thresholdGB=16",
                              std::string(rawValue(fallback)).c_str(), 1, ramGB);
  return fallback;
}

void persist(ModelPreset preset, platform::DefaultsStore& userDefaults) {
  userDefaults.setString(userDefaultsKey, rawValue(preset));
}

void clearOverride(platform::DefaultsStore& userDefaults) { userDefaults.remove(userDefaultsKey); }

}  // namespace brevanto::llm::ModelPresetResolver
