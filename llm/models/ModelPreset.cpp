/*
 * Keeps the texts of each preset in one table and answers every question from it. Lookups by
 * preset index the table through row(); lookups by text walk allModelPresets and compare exactly.
 * A new preset therefore needs an enumerator, a row at the same position and an entry in
 * allModelPresets, or the reverse lookups miss it.
 */
#include "llm/models/ModelPreset.h"

#include <nlohmann/json.hpp>

namespace brevanto::llm {
namespace {

// The views point at string literals, so what the accessors return stays valid for the whole run.
struct PresetRow {
  std::string_view raw;
  std::string_view modelID;
  std::string_view displayName;
  std::string_view memory;
};

const PresetRow& row(ModelPreset preset) {
  static const PresetRow rows[] = {
      {"quality", "mlx-community/Qwen3.5-2B-4bit", "Qwen3.5 2B（高质量）", "约 1.0–1.2 GB（用时加载，闲时释放）"},
      {"fast", "mlx-community/Qwen2.5-1.5B-Instruct-4bit", "Qwen2.5 1.5B（快速）",
       "约 1.0–1.1 GB（用时加载，闲时释放）"},
      {"light", "mlx-community/Qwen3.5-0.8B-4bit", "Qwen3.5 0.8B（轻量）", "约 600–750 MB（用时加载，闲时释放）"},
  };
  // Unchecked index: the rows must stand in the enumerators' order, quality 0, fast 1, light 2.
  return rows[static_cast<int>(preset)];
}

}  // namespace

std::string_view rawValue(ModelPreset preset) { return row(preset).raw; }

std::optional<ModelPreset> modelPreset(std::string_view raw) {
  for (ModelPreset preset : allModelPresets) {
    if (row(preset).raw == raw) return preset;
  }
  return std::nullopt;
}

std::string_view modelID(ModelPreset preset) { return row(preset).modelID; }
std::string_view displayName(ModelPreset preset) { return row(preset).displayName; }
std::string_view approxMemoryDescription(ModelPreset preset) { return row(preset).memory; }

bool isDistributed(ModelPreset preset) {
  for (ModelPreset offered : distributedModelPresets) {
    if (offered == preset) return true;
  }
  return false;
}

std::optional<ModelPreset> modelPresetForModelID(std::string_view id) {
  for (ModelPreset preset : allModelPresets) {
    if (row(preset).modelID == id) return preset;
  }
  return std::nullopt;
}

std::string displayNameForModelID(std::string_view id) {
  const std::optional<ModelPreset> preset = modelPresetForModelID(id);
  // Copied into a string, so the result doesn't depend on the lifetime of `id`.
  return std::string(preset ? displayName(*preset) : id);
}

// Without this pair the library would code the enum as its number, which changes when enumerators
// are reordered.
void to_json(nlohmann::json& json, ModelPreset preset) { json = std::string(rawValue(preset)); }

void from_json(const nlohmann::json& json, ModelPreset& preset) {
  const std::optional<ModelPreset> parsed = json.is_string() ? modelPreset(json.get<std::string>()) : std::nullopt;
  // Thrown before the assignment, so `preset` keeps its value on failure. A value that isn't text
  // ends here too.
  if (!parsed) throw nlohmann::json::type_error::create(302, "not a model preset", &json);
  preset = *parsed;
}

}  // namespace brevanto::llm
