/*
 * Maps the back-end preference to its stored text and back, and reads and writes it in the
 * defaults store. Reading goes through the same table as writing, so the two directions cannot
 * drift apart.
 */
#include "llm/backend/LLMBackendPreference.h"

namespace brevanto::llm {

std::string_view rawValue(LLMBackendPreference preference) {
  switch (preference) {
    case LLMBackendPreference::automatic: return "auto";
    case LLMBackendPreference::foundationModels: return "foundationModels";
    case LLMBackendPreference::mlx: return "mlx";
    case LLMBackendPreference::hosted: return "hosted";
    case LLMBackendPreference::remote: return "remote";
    case LLMBackendPreference::off: return "off";
  }
  // Reached only by a value outside the enumerators, which is treated as automatic.
  return "auto";
}

std::optional<LLMBackendPreference> backendPreference(std::string_view raw) {
  // Searches the list of cases, so a new enumerator must be added there as well as in rawValue(),
  // or its stored text would read back as unknown.
  for (const LLMBackendPreference preference : allLLMBackendPreferences) {
    if (rawValue(preference) == raw) return preference;
  }
  return std::nullopt;
}

LLMBackendPreference storedBackendPreference(const platform::DefaultsStore& userDefaults) {
  const std::optional<std::string> stored = userDefaults.string(backendPreferenceKey);
  if (!stored) return LLMBackendPreference::automatic;
  return backendPreference(*stored).value_or(LLMBackendPreference::automatic);
}

std::error_code storeBackendPreference(LLMBackendPreference preference, platform::DefaultsStore& userDefaults) {
  return userDefaults.setString(backendPreferenceKey, rawValue(preference));
}

}  // namespace brevanto::llm
