/*
 * Parses model configurations written as JSON literals in the tests and checks the values worked
 * out from them. Two tests read complete configurations, one flat and one with its sizes in a
 * nested text section, and compare derived fields such as head size, rotary dimensions and layer
 * kinds. The third sends a table of bad inputs through the same parse call and compares the kind
 * carried by the ConfigError.
 */
#include "llm/runtime/ModelConfig.h"

#include <gtest/gtest.h>

namespace brevanto::llm {
namespace {

using Kind = ConfigError::Kind;

TEST(ModelConfigTest, ReadsDenseQwen2WithQuantisationOverrides) {
  const auto config = ModelConfig::parse(R"({
    "model_type": "qwen2", "hidden_size": 1536, "intermediate_size": 8960, "num_hidden_layers": 28,
    "num_attention_heads": 12, "num_key_value_heads": 2, "vocab_size": 151936, "rms_norm_eps": 1e-6,
    "rope_theta": 1000000.0, "tie_word_embeddings": true, "eos_token_id": 151645,
    "quantization": {"group_size": 64, "bits": 4, "model.embed_tokens": {"group_size": 32, "bits": 8},
                     "lm_head": false}})");
  EXPECT_EQ(config.architecture, ModelArchitecture::qwen2);
  // The JSON has no head_dim, so the head size is the hidden size split over the heads: 1536 / 12
  // = 128.
  EXPECT_EQ(config.headDim, 128);
  // With no partial_rotary_factor the whole head is rotated.
  EXPECT_EQ(config.rotaryDims, 128);
  // Neither this flag nor the next is in the JSON; the parser supplies both.
  EXPECT_TRUE(config.attentionBias);
  EXPECT_FALSE(config.queryKeyNorm);
  EXPECT_TRUE(config.tiedEmbeddings);
  EXPECT_DOUBLE_EQ(config.ropeTheta, 1e6);
  // A single number is accepted and becomes a list of one.
  EXPECT_EQ(config.endTokenIds, std::vector<std::int64_t>{151645});
  // No entry names this layer, so it gets the group size and bits given for the whole model.
  EXPECT_EQ(config.quantizationFor("model.layers.0.mlp.up_proj"), (QuantizationSpec{64, 4}));
  EXPECT_EQ(config.quantizationFor("model.embed_tokens"), (QuantizationSpec{32, 8}));
  // An entry of false switches quantisation off for that layer instead of falling back to the
  // 4-bit default.
  EXPECT_EQ(config.quantizationFor("lm_head"), std::nullopt);
  EXPECT_TRUE(std::all_of(config.layerKinds.begin(), config.layerKinds.end(),
                          [](LayerKind kind) { return kind == LayerKind::fullAttention; }));
}

TEST(ModelConfigTest, ReadsNestedQwen35TextConfig) {
  const auto config = ModelConfig::parse(R"({
    "model_type": "qwen3_5", "tie_word_embeddings": true,
    "quantization": {"group_size": 64, "bits": 4, "language_model.model.layers.0.mlp.gate_proj": {"group_size": 64, "bits": 8}},
    "text_config": {"model_type": "qwen3_5_text", "hidden_size": 1024, "intermediate_size": 3584,
      "num_hidden_layers": 8, "num_attention_heads": 8, "num_key_value_heads": 2, "head_dim": 256,
      "vocab_size": 248320, "linear_num_key_heads": 16, "linear_num_value_heads": 16,
      "linear_key_head_dim": 128, "linear_value_head_dim": 128, "linear_conv_kernel_dim": 4,
      "full_attention_interval": 4, "eos_token_id": [248046, 248044],
      "rope_parameters": {"rope_theta": 10000000, "partial_rotary_factor": 0.25, "mrope_section": [11, 11, 10]}}})");
  EXPECT_EQ(config.architecture, ModelArchitecture::qwen3_5);
  // A quarter of the given head_dim: 256 * 0.25 = 64.
  EXPECT_EQ(config.rotaryDims, 64);
  EXPECT_DOUBLE_EQ(config.ropeTheta, 1e7);
  EXPECT_TRUE(config.gatedAttentionOutput);
  // This flag stands beside text_config, not in it, so the outer object must be read as well.
  EXPECT_TRUE(config.tiedEmbeddings);
  EXPECT_EQ(config.endTokenIds, (std::vector<std::int64_t>{248046, 248044}));
  // An interval of 4 makes the fourth layer of a group the full one: indices 3 and 7 of 8.
  const std::vector<LayerKind> expected = {LayerKind::linearAttention, LayerKind::linearAttention,
                                           LayerKind::linearAttention, LayerKind::fullAttention,
                                           LayerKind::linearAttention, LayerKind::linearAttention,
                                           LayerKind::linearAttention, LayerKind::fullAttention};
  EXPECT_EQ(config.layerKinds, expected);
  // The key in the file starts with "language_model." and the lookup does not, yet the 8-bit
  // override must be found; a missed match would give the default 4 bits.
  EXPECT_EQ(config.quantizationFor("model.layers.0.mlp.gate_proj"), (QuantizationSpec{64, 8}));
}

TEST(ModelConfigTest, BadConfigurationsGiveTypedErrors) {
  // Has no braces, model type or trailing comma, so a row can put its own fields before and after
  // it.
  const std::string base = R"("hidden_size": 64, "intermediate_size": 128, "num_hidden_layers": 2,
      "num_attention_heads": 4, "num_key_value_heads": 2, "vocab_size": 100)";
  struct Case {
    const char* what;
    std::string json;
    Kind kind;
  };
  // A wrong JSON type is malformed, while a number of the right type but outside what is allowed
  // is badValue. Four heads cannot be shared evenly by 3 key/value heads, the layer_types row
  // names one layer where base has 2, and the last row passes a negative epsilon.
  const Case cases[] = {
      {"not json", "{", Kind::malformed},
      {"not an object", "[]", Kind::malformed},
      {"no model type", "{" + base + "}", Kind::missingField},
      {"unknown model", R"({"model_type": "llama", )" + base + "}", Kind::unsupportedModel},
      {"missing size", R"({"model_type": "qwen2"})", Kind::missingField},
      {"string size", R"({"model_type": "qwen2", "hidden_size": "64", "intermediate_size": 1, "num_hidden_layers": 1,
          "num_attention_heads": 1, "vocab_size": 1})", Kind::malformed},
      {"huge vocabulary", R"({"model_type": "qwen2", "hidden_size": 64, "intermediate_size": 128,
          "num_hidden_layers": 2, "num_attention_heads": 4, "vocab_size": 99999999999})", Kind::badValue},
      {"heads not grouped", R"({"model_type": "qwen2", "hidden_size": 64, "intermediate_size": 128,
          "num_hidden_layers": 2, "num_attention_heads": 4, "num_key_value_heads": 3, "vocab_size": 10})", Kind::badValue},
      {"three-bit", R"({"model_type": "qwen2", )" + base + R"(, "quantization": {"group_size": 64, "bits": 3}})",
       Kind::badValue},
      {"bad layer types", R"({"model_type": "qwen3_5", )" + base + R"(, "linear_num_key_heads": 2,
          "linear_num_value_heads": 2, "linear_key_head_dim": 8, "linear_value_head_dim": 8,
          "linear_conv_kernel_dim": 4, "layer_types": ["full_attention"]})", Kind::malformed},
      {"nan eps", R"({"model_type": "qwen2", )" + base + R"(, "rms_norm_eps": -1})", Kind::badValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ModelConfig::parse(c.json);
      // Reached only if parse returns; the failure is not fatal, so the remaining rows still run.
      ADD_FAILURE() << "parsed";
    } catch (const ConfigError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
  }
}

}  // namespace
}  // namespace brevanto::llm
