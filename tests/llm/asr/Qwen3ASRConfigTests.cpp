/*
 * Checks how Qwen3ASRConfig::parse turns a model's JSON configuration into typed settings. Keys
 * that are left out take defaults, a thinker_config object takes the place of the outer sections,
 * and a value of the wrong type is mostly refused with SpeechConfigError. The lenient cases are
 * pinned as well: null, a nested model type that makes no sense, and quantisation settings the
 * runtime cannot read. The last test sends a parsed configuration through toJSON and parse again
 * and expects the same values back.
 */
#include "llm/asr/model/Qwen3ASRConfig.h"

#include <gtest/gtest.h>

namespace brevanto::llm {
namespace {

// A checkpoint that leaves a key out is read with these values, so a changed default changes how
// such a checkpoint loads.
TEST(Qwen3ASRConfig, EmptyObjectReadsTheDefaults) {
  const auto c = Qwen3ASRConfig::parse("{}");
  const auto& a = c.audioConfig;
  EXPECT_EQ(a.numMelBins, 128);
  EXPECT_EQ(a.encoderLayers, 24);
  EXPECT_EQ(a.encoderAttentionHeads, 16);
  EXPECT_EQ(a.encoderFfnDim, 4096);
  EXPECT_EQ(a.dModel, 1024);
  EXPECT_EQ(a.nWindow, 50);
  EXPECT_EQ(a.nWindowInfer, 800);
  EXPECT_EQ(a.outputDim, 2048);
  EXPECT_EQ(a.downsampleHiddenSize, 480);
  const auto& t = c.textConfig;
  EXPECT_EQ(t.vocabSize, 151936);
  EXPECT_EQ(t.hiddenSize, 1024);
  EXPECT_EQ(t.numHiddenLayers, 28);
  EXPECT_EQ(t.numAttentionHeads, 16);
  EXPECT_EQ(t.numKeyValueHeads, 8);
  EXPECT_EQ(t.headDim, 128);
  EXPECT_FLOAT_EQ(t.rmsNormEps, 1e-6f);
  EXPECT_TRUE(t.tieWordEmbeddings);
  EXPECT_FLOAT_EQ(t.ropeTheta, 1000000.0f);
  EXPECT_EQ(c.modelType, "qwen3_asr");
  EXPECT_EQ(c.audioTokenId, 151676);
  EXPECT_EQ(c.audioStartTokenId, 151669);
  EXPECT_EQ(c.audioEndTokenId, 151670);
  EXPECT_TRUE(c.supportLanguages.empty());
  EXPECT_FALSE(c.perLayerQuantization.has_value());
  EXPECT_FALSE(c.isForcedAligner());
}

TEST(Qwen3ASRConfig, ThinkerConfigHoldsTheSectionsWhenItIsAnObject) {
  const auto nested = Qwen3ASRConfig::parse(R"({
    "audio_config": {"d_model": 1}, "audio_token_id": 5, "timestamp_token_id": 1,
    "thinker_config": {"audio_config": {"d_model": 64}, "audio_token_id": 7, "timestamp_token_id": 2}})");
  // The nested values win over the outer ones: 64 over 1, 7 over 5 and 2 over 1.
  EXPECT_EQ(nested.audioConfig.dModel, 64);
  EXPECT_EQ(nested.audioTokenId, 7);
  EXPECT_EQ(nested.timestampTokenId, 2);

  // A thinker_config that is not an object is passed over without an error, and the outer sections
  // are read.
  const auto ignored = Qwen3ASRConfig::parse(R"({"audio_config": {"d_model": 32}, "thinker_config": 3})");
  EXPECT_EQ(ignored.audioConfig.dModel, 32);

  // The nested model type decides that this is an aligner although the outer one says otherwise.
  // Another nested type, as in the next case, does not replace qwen3_asr.
  const auto aligner = Qwen3ASRConfig::parse(R"({"model_type": "qwen3_asr",
    "thinker_config": {"model_type": "qwen3_forced_aligner"}})");
  EXPECT_TRUE(aligner.isForcedAligner());
  EXPECT_EQ(Qwen3ASRConfig::parse(R"({"thinker_config": {"model_type": "other"}})").modelType, "qwen3_asr");
  // Leniently read: a nested model type of the wrong type is ignored.
  EXPECT_EQ(Qwen3ASRConfig::parse(R"({"thinker_config": {"model_type": 4}})").modelType, "qwen3_asr");
}

TEST(Qwen3ASRConfig, PresentKeyOfTheWrongTypeIsUnreadableAndNullMeansTheDefault) {
  // A number written as a string is not converted, while null counts as a key that was left out.
  EXPECT_THROW(Qwen3ASRConfig::parse(R"({"audio_config": {"num_mel_bins": "128"}})"), SpeechConfigError);
  EXPECT_EQ(Qwen3ASRConfig::parse(R"({"audio_config": {"num_mel_bins": null}})").audioConfig.numMelBins, 128);
  // In turn: a fraction for a whole number, a number for a boolean, a bad value inside
  // thinker_config, a bad list element, a section that is no object, a root that is no object,
  // JSON that is cut off, and a bad outer model type. The last is refused although the nested one
  // is read leniently.
  for (const char* bad : {R"({"text_config": {"hidden_size": 2.5}})", R"({"text_config": {"tie_word_embeddings": 1}})",
                          R"({"thinker_config": {"audio_token_id": "x"}})", R"({"support_languages": ["en", 3]})",
                          R"({"text_config": 7})", "[]", "{", R"({"model_type": false})"}) {
    EXPECT_THROW(Qwen3ASRConfig::parse(bad), SpeechConfigError) << bad;
  }
  // A whole number is accepted where a real one is expected; the reverse, 2.5 for hidden_size, is
  // refused above.
  EXPECT_FLOAT_EQ(Qwen3ASRConfig::parse(R"({"text_config": {"rope_theta": 5}})").textConfig.ropeTheta, 5.0f);
}

TEST(Qwen3ASRConfig, RopeScalingKeepsEachValueAsRead) {
  const auto c = Qwen3ASRConfig::parse(
      R"({"text_config": {"rope_scaling": {"a": 2, "b": 2.5, "c": [1, 2.5, null], "d": "text", "e": true}}})");
  const auto& scaling = *c.textConfig.ropeScaling;
  using Case = StringAnyCodable::Case;
  // 2 and 2.5 stay different kinds and are not both read as reals. The same holds inside a list,
  // where null keeps its place as an element.
  EXPECT_EQ(scaling.at("a").kind(), Case::integer);
  EXPECT_EQ(scaling.at("b").kind(), Case::real);
  EXPECT_EQ(scaling.at("d").kind(), Case::string);
  EXPECT_EQ(scaling.at("e").kind(), Case::boolean);
  const auto& list = std::get<StringAnyCodable::Array>(scaling.at("c").value);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind(), Case::integer);
  EXPECT_EQ(list[1].kind(), Case::real);
  EXPECT_EQ(list[2].kind(), Case::null);
}

TEST(Qwen3ASRConfig, QuantisationComesFromTheSharedReader) {
  const auto c = Qwen3ASRConfig::parse(
      R"({"quantization": {"group_size": 64, "bits": 8, "model.layers.0.mlp.up_proj": false}})");
  ASSERT_TRUE(c.perLayerQuantization.has_value());
  // The block's own numbers hold for layers it does not name, while a layer path set to false is
  // left unquantised.
  EXPECT_EQ(c.perLayerQuantization->specFor("model.layers.1.mlp.up_proj"), (QuantizationSpec{64, 8}));
  EXPECT_FALSE(c.perLayerQuantization->specFor("model.layers.0.mlp.up_proj").has_value());
  // A block the runtime cannot read means no quantisation, not an unreadable model.
  EXPECT_FALSE(Qwen3ASRConfig::parse(R"({"quantization": {"bits": 3, "group_size": 64}})").perLayerQuantization);
}

TEST(Qwen3ASRConfig, WritesOneFlatObjectThatReadsBack) {
  auto c = Qwen3ASRConfig::parse(R"({"thinker_config": {"audio_config": {"d_model": 64}, "classify_num": 3},
    "model_repo": "x/y", "support_languages": ["Chinese"]})");
  const std::string written = c.toJSON();
  // The nested sections are written at the top level, so a second parse has no thinker_config to
  // prefer. The 64 and the 3 from the nested object must survive that move.
  EXPECT_EQ(written.find("thinker_config"), std::string::npos);
  const auto back = Qwen3ASRConfig::parse(written);
  EXPECT_EQ(back.audioConfig, c.audioConfig);
  EXPECT_EQ(back.textConfig, c.textConfig);
  EXPECT_EQ(back.classifyNum, 3);
  EXPECT_EQ(back.modelRepo, "x/y");
  EXPECT_EQ(back.supportLanguages, c.supportLanguages);
}

}  // namespace
}  // namespace brevanto::llm
