#pragma once

// The on-device language models the system knows, and the speech model.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace brevanto::llm {

enum class ModelPreset { quality, fast, light };

inline constexpr std::array<ModelPreset, 3> allModelPresets = {ModelPreset::quality, ModelPreset::fast,
                                                               ModelPreset::light};
// The presets offered for download and use.
inline constexpr std::array<ModelPreset, 1> distributedModelPresets = {ModelPreset::light};

std::string_view rawValue(ModelPreset preset);
// The preset whose raw value is exactly `raw`.
std::optional<ModelPreset> modelPreset(std::string_view raw);
// The repository identifier ("<org>/<model>").
std::string_view modelID(ModelPreset preset);
std::string_view displayName(ModelPreset preset);
std::string_view approxMemoryDescription(ModelPreset preset);
bool isDistributed(ModelPreset preset);
// The preset whose modelID equals `id` exactly (case-sensitive).
std::optional<ModelPreset> modelPresetForModelID(std::string_view id);
// The preset's display name, or `id` itself when no preset has it.
std::string displayNameForModelID(std::string_view id);

// Coded as the raw value; an unknown text throws nlohmann::json's type error.
void to_json(nlohmann::json& json, ModelPreset preset);
void from_json(const nlohmann::json& json, ModelPreset& preset);

namespace VoiceModel {
inline constexpr std::string_view modelID = "mlx-community/Qwen3-ASR-0.6B-8bit";
inline constexpr std::string_view displayName = "千问 3 语音识别";
inline constexpr std::string_view approxDownloadDescription = "约 1.0 GB";
inline constexpr std::string_view approxMemoryDescription = "约 1.2 GB（用时加载，闲时释放）";
}  // namespace VoiceModel

}  // namespace brevanto::llm
