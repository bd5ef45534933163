/*
 * Tests the table of model presets and the resolver that picks one from the stored setting and the
 * memory size. In these cases the resolver returns the light preset whatever is stored, so the
 * return value alone says little. The tests therefore capture the log and compare the exact line,
 * whose reason tells a stored choice that was honoured from the default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/models/ModelPresetResolver.h"
#include "platform/Log.h"

namespace brevanto::llm {
namespace {

TEST(ModelPresetTest, TableAndLookups) {
  EXPECT_EQ(modelPresetForModelID("mlx-community/Qwen2.5-1.5B-Instruct-4bit"), ModelPreset::fast);
  // Identifiers are matched with case, so the lowercase form belongs to no preset.
  EXPECT_EQ(modelPresetForModelID("mlx-community/qwen2.5-1.5b-instruct-4bit"), std::nullopt);
  EXPECT_EQ(displayNameForModelID("mlx-community/Qwen3.5-2B-4bit"), "Qwen3.5 2B（高质量）");
  // An identifier outside the table is shown as it is, so a display name is always available.
  EXPECT_EQ(displayNameForModelID("someone/Other"), "someone/Other");
  EXPECT_EQ(modelID(ModelPreset::light), "mlx-community/Qwen3.5-0.8B-4bit");
  EXPECT_EQ(approxMemoryDescription(ModelPreset::light), "约 600\u2013750 MB\uFF08用时加载\uFF0C闲时释放\uFF09");
  EXPECT_TRUE(isDistributed(ModelPreset::light));
  EXPECT_FALSE(isDistributed(ModelPreset::quality));
  EXPECT_FALSE(isDistributed(ModelPreset::fast));
  // Each preset must survive the trip to text and back, both through rawValue and through JSON,
  // since the stored setting is that text.
  for (ModelPreset preset : allModelPresets) {
    const std::string_view id = modelID(preset);
    EXPECT_EQ(std::count(id.begin(), id.end(), '/'), 1) << id;
    EXPECT_EQ(modelPreset(rawValue(preset)), preset);
    EXPECT_EQ(nlohmann::json(preset).get<ModelPreset>(), preset);
  }
  EXPECT_EQ(nlohmann::json(ModelPreset::fast).dump(), "\"fast\"");
  // An unknown text throws instead of turning into some default preset.
  EXPECT_THROW(nlohmann::json("Fast").get<ModelPreset>(), nlohmann::json::type_error);
}

struct ResolveCase {
  std::optional<std::string> stored;
  // In bytes. The log divides by 2^30, so 17179869184 is shown as 16.0 and 8589934592 as 8.0.
  std::uint64_t memory;
  std::string expectedLine;
};

TEST(ModelPresetResolverTest, ResolvesToLightAndLogsWhy) {
  const ResolveCase cases[] = {
      {std::nullopt, 17179869184ull, "preset=light reason=ramAwareDefault ramGB=16.0 thresholdGB=16"},
      {"light", 8589934592ull, "preset=light reason=userOverride ramGB=8.0"},
      {"quality", 8589934592ull, "preset=light reason=ramAwareDefault ramGB=8.0 thresholdGB=16"},
      {"fast", 8589934592ull, "preset=light reason=ramAwareDefault ramGB=8.0 thresholdGB=16"},
      {"Light", 8589934592ull, "preset=light reason=ramAwareDefault ramGB=8.0 thresholdGB=16"},
      {" light", 8589934592ull, "preset=light reason=ramAwareDefault ramGB=8.0 thresholdGB=16"},
  };
  // Only the exact text "light" counts as a user override. "quality" and "fast" are real presets
  // but not distributed ones, and "Light" and " light" name no preset, so these cases log the
  // default.
  for (const ResolveCase& c : cases) {
    platform::DefaultsStore defaults;
    if (c.stored) defaults.setString(ModelPresetResolver::userDefaultsKey, *c.stored);
    // Opened after the setting is stored, so the single record expected below comes from
    // resolve().
    platform::ScopedLogCapture capture;
    EXPECT_EQ(ModelPresetResolver::resolve(defaults, c.memory), ModelPreset::light);
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.expectedLine);
    EXPECT_EQ(records[0].category, "model");
    EXPECT_EQ(records[0].level, platform::LogLevel::defaultLevel);
    // Only read: a stored text stays as it was.
    EXPECT_EQ(defaults.string(ModelPresetResolver::userDefaultsKey), c.stored);
  }
}

TEST(ModelPresetResolverTest, PersistAndClear) {
  platform::DefaultsStore defaults;
  platform::ScopedLogCapture capture;
  ModelPresetResolver::persist(ModelPreset::fast, defaults);
  EXPECT_EQ(defaults.string("BrevantoModelPreset"), "fast");
  // The stored "fast" is kept but not followed. A memory size of 0 is accepted and logged as 0.0.
  EXPECT_EQ(ModelPresetResolver::resolve(defaults, 0), ModelPreset::light);
  ModelPresetResolver::persist(ModelPreset::light, defaults);
  EXPECT_EQ(ModelPresetResolver::resolve(defaults, 0), ModelPreset::light);
  ModelPresetResolver::clearOverride(defaults);
  EXPECT_FALSE(defaults.contains("BrevantoModelPreset"));
  // Two lines for the two resolve() calls: storing and clearing a preset log nothing in this
  // category. The reason changes from default to override once "light" is stored.
  EXPECT_EQ(capture.messages("model"),
            (std::vector<std::string>{"preset=light reason=ramAwareDefault ramGB=0.0 thresholdGB=16",
                                      "preset=light reason=userOverride ramGB=0.0"}));
}

}  // namespace
}  // namespace brevanto::llm
