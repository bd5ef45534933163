#pragma once

// Which preset the local model manager is built for, and the user's choice.

#include <cstdint>
#include <string_view>

#include "llm/models/ModelPreset.h"
#include "platform/DefaultsStore.h"

namespace brevanto::llm::ModelPresetResolver {

inline constexpr std::string_view userDefaultsKey = "BrevantoModelPreset";

// A stored distributed preset, else the default `light`. The memory size is
// only logged. Reads the defaults anew on every call; never fails.
ModelPreset resolve(const platform::DefaultsStore& userDefaults, std::uint64_t physicalMemoryBytes);
void persist(ModelPreset preset, platform::DefaultsStore& userDefaults);
void clearOverride(platform::DefaultsStore& userDefaults);

}  // namespace brevanto::llm::ModelPresetResolver
