#pragma once

// The user's stored choice of language-model back-end.

#include <array>
#include <optional>
#include <system_error>
#include <string_view>

#include "platform/DefaultsStore.h"

namespace brevanto::llm {

enum class LLMBackendPreference { automatic, foundationModels, mlx, hosted, remote, off };

// Every case, in order.
inline constexpr std::array<LLMBackendPreference, 6> allLLMBackendPreferences = {
    LLMBackendPreference::automatic, LLMBackendPreference::foundationModels, LLMBackendPreference::mlx,
    LLMBackendPreference::hosted,    LLMBackendPreference::remote,           LLMBackendPreference::off};

// The user-defaults key of the stored raw text.
inline constexpr std::string_view backendPreferenceKey = "BrevantoBackendPreference";

// "auto", "foundationModels", "mlx", "hosted", "remote", "off".
std::string_view rawValue(LLMBackendPreference preference);
// The case whose raw value is exactly `raw` (case-sensitive).
std::optional<LLMBackendPreference> backendPreference(std::string_view raw);
// The stored preference; a missing key or a text that is not one of the raw
// values reads as auto.
LLMBackendPreference storedBackendPreference(const platform::DefaultsStore& userDefaults);
std::error_code storeBackendPreference(LLMBackendPreference preference, platform::DefaultsStore& userDefaults);

}  // namespace brevanto::llm
