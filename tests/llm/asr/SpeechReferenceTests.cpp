// The speech model against an independent numpy reference in float64: the
// audio tower's rows and the decoder's logits over a prompt with the rows
// spliced in, and cached decoding against one recomputed pass.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "llm/asr/model/Qwen3ASRModel.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;

std::vector<float> readFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

float worstDifference(std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

class SpeechReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::SpeechModelSpec spec;
    spec.tied = false;
    fixtures::writeSpeechModel(dir_.path() / "m", spec);
    SpeechLoadOptions options;
    options.threads = 2;
    model_ = Qwen3ASRModel::fromModelDirectory(dir_.path() / "m", options);
    // 1.37 s: a full chunk and a partial one of 38 frames.
    samples_.resize(21920);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      const auto t = static_cast<float>(i) / 16000.0f;
      samples_[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * t) + 0.1f * std::sin(0.9f * static_cast<float>(i));
    }
  }

  testing::TempDir dir_;
  std::unique_ptr<Qwen3ASRModel> model_;
  std::vector<float> samples_;
};

TEST_F(SpeechReferenceTest, EncoderRowsAndDecoderLogitsAgreeWithNumpy) {
  const auto input = model_->preprocessAudio(samples_);
  const FloatArray rows = model_->getAudioFeatures(input);
  ASSERT_EQ(rows.dim(0), 18);
  const auto ids = model_->buildPrompt(input.audioTokens, "上下文", std::nullopt);
  auto cache = model_->makeCache();
  const FloatArray logits = model_->forward(ids, &input, cache);

  const fs::path samplesPath = dir_.path() / "samples.f32";
  std::ofstream(samplesPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples_.data()), static_cast<std::streamsize>(samples_.size() * 4));
  std::string idText;
  for (auto id : ids) idText += (idText.empty() ? "" : ",") + std::to_string(id);
  const std::string command = std::string("/usr/bin/python3 ") + BREVANTO_ASR_REFERENCE + " model '" +
                              (dir_.path() / "m").string() + "' '" + samplesPath.string() + "' " + idText + " '" +
                              (dir_.path() / "rows.f32").string() + "' '" + (dir_.path() / "logits.f32").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_LT(worstDifference(rows.values(), readFloats(dir_.path() / "rows.f32")), 1e-4f);
  EXPECT_LT(worstDifference(logits.values(), readFloats(dir_.path() / "logits.f32")), 1e-4f);
}

TEST_F(SpeechReferenceTest, CachedSlicesGiveTheLogitsOfOnePass) {
  const auto input = model_->preprocessAudio(samples_);
  const auto ids = model_->buildPrompt(input.audioTokens, "", "zh");
  auto whole = model_->makeCache();
  const FloatArray once = model_->forward(ids, &input, whole);
  // All but the last position with the audio, then the last alone over the
  // same cache: the features handed again are ignored (the cache is not
  // empty), and the last position sees what one pass saw.
  auto sliced = model_->makeCache();
  const std::span<const std::int32_t> all(ids);
  model_->forward(all.first(ids.size() - 1), &input, sliced);
  const FloatArray last = model_->forward(all.last(1), &input, sliced);
  const std::int64_t vocabulary = once.dim(1);
  const std::span<const float> lastOfOnce(once.data() + (once.dim(0) - 1) * vocabulary, static_cast<std::size_t>(vocabulary));
  EXPECT_LT(worstDifference(last.values(), lastOfOnce), 1e-4f);
  EXPECT_EQ(sliced.offset(), static_cast<std::int64_t>(ids.size()));

  // Text alone, sliced or whole, agrees everywhere.
  const std::vector<std::int32_t> text = model_->tokenizer().encode("<|im_start|>assistant\nlanguage Chinese<asr_text>");
  auto a = model_->makeCache();
  const FloatArray full = model_->forward(text, nullptr, a);
  auto b = model_->makeCache();
  std::vector<float> stepwise;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const FloatArray step = model_->forward(std::span<const std::int32_t>(&text[i], 1), nullptr, b);
    stepwise.insert(stepwise.end(), step.values().begin(), step.values().end());
  }
  EXPECT_LT(worstDifference(full.values(), stepwise), 1e-4f);
}

}  // namespace
}  // namespace brevanto::llm
