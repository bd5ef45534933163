/*
 * Checks how many rows the speech encoder gives for a number of audio frames, first as plain
 * arithmetic and then on a loaded model. The rule tests call free functions and need no files. The
 * fixture tests write a small model into a temporary folder, load it, and run made-up features
 * through its audio tower on the text model's thread pool. Both halves meet in the output length
 * rule, which predicts the row count the encoder must return.
 */
#include "llm/asr/model/AudioEncoder.h"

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

TEST(AudioEncoderRules, OutputLengthsAndWindows) {
  // Each full 100 frames give 13 rows, and the rest is halved three times, rounding up: 37 goes to
  // 19, 10, 5. So 101 frames give 13 + 1 = 14.
  const std::vector<std::int64_t> frames = {0, 1, 37, 50, 99, 100, 101, 1001, 30001};
  EXPECT_EQ(getFeatExtractOutputLengths(frames), (std::vector<std::int64_t>{0, 1, 5, 7, 13, 13, 14, 131, 3901}));

  auto windows = [](std::int64_t seconds) {
    std::vector<std::int64_t> keeps(static_cast<std::size_t>(seconds), 13);
    keeps.push_back(1);  // 100 · seconds + 1 frames: one more chunk of one frame
    const std::int64_t counts[] = {seconds + 1};
    return computeChunkedEncoderWindowLengths(keeps, counts, 8);
  };
  EXPECT_EQ(windows(1), (std::vector<std::int64_t>{14}));
  // Eleven chunks in windows of at most eight: 8 · 13 = 104, then 2 · 13 + 1 = 27.
  EXPECT_EQ(windows(10), (std::vector<std::int64_t>{104, 27}));
  auto long_ = windows(300);
  // 301 chunks fill 37 windows of eight and leave five, worth 4 · 13 + 1 = 53.
  ASSERT_EQ(long_.size(), 38u);
  EXPECT_EQ(std::count(long_.begin(), long_.end(), 104), 37);
  EXPECT_EQ(long_.back(), 53);

  // Windows never span two inputs; empty inputs and windows are left out,
  // and chunks past the counts form one more window.
  const std::int64_t keeps[] = {13, 7, 13, 0};
  const std::int64_t counts[] = {2, 0, 1};
  // The first input joins its two chunks to 20, the second has none, and the third stays alone at
  // 13. The counts cover three chunks, so the fourth, of length 0, becomes the last window.
  EXPECT_EQ(computeChunkedEncoderWindowLengths(keeps, counts, 8), (std::vector<std::int64_t>{20, 13, 0}));
}

TEST(AudioEncoderRules, SinusoidalTableStartsWithSinesOfZero) {
  const FloatArray table = sinusoidalPositions(13, 8, 10000.0f);
  EXPECT_EQ(table.data()[0], 0.0f);
  // Each row of eight holds four sines and then four cosines, so index 4 is the cosine of zero.
  // Row 1 starts at index 8.
  EXPECT_EQ(table.data()[4], 1.0f);
  EXPECT_NEAR(table.data()[8 + 0], std::sin(1.0f), 1e-7f);
  EXPECT_NEAR(table.data()[8 + 3], std::sin(1e-4f), 1e-9f);  // the slowest: exp(−ln(10⁴))
}

class AudioEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::writeSpeechModel(dir_.path() / "m", fixtures::SpeechModelSpec{});
    SpeechLoadOptions options;
    options.threads = 2;
    model_ = Qwen3ASRModel::fromModelDirectory(dir_.path() / "m", options);
  }

  // One row of 16 values per frame, the layout encodeRecording takes. The values are a fixed sine
  // wave, so every run sees the same input.
  FloatArray features(std::int64_t frames, std::uint32_t seed = 1) const {
    FloatArray f({frames, 16});
    for (std::size_t i = 0; i < f.size(); ++i) f.values()[i] = std::sin(0.37f * static_cast<float>(i + seed));
    return f;
  }
  FloatArray encode(const FloatArray& f) { return model_->audioTower().encodeRecording(f, model_->textModel().pool()); }

  // Declared before the model so that it is destroyed after it: the folder outlives the model
  // loaded from it.
  testing::TempDir dir_;
  std::unique_ptr<Qwen3ASRModel> model_;
};

TEST_F(AudioEncoderTest, RowsFollowTheOutputLengthRule) {
  for (std::int64_t frames : {101, 1001, 99, 137, 30001}) {
    const FloatArray rows = encode(features(frames));
    EXPECT_EQ(rows.shape(), (Shape{getFeatExtractOutputLength(frames), 16})) << frames;
    for (float v : rows.values()) ASSERT_TRUE(std::isfinite(v));
  }
  // 16000 samples become 101 frames, as the shape below shows, hence 14 tokens.
  EXPECT_EQ(model_->preprocessAudio(std::vector<float>(16000, 0.1f)).audioTokens, 14);
  const auto input = model_->preprocessAudio(std::vector<float>(16000, 0.1f));
  EXPECT_EQ(input.features.shape(), (Shape{1, 16, 101}));
}

TEST_F(AudioEncoderTest, InputsAreEncodedApartAndEmptyOnesGiveNothing) {
  // Two inputs of 150 and 0 valid frames: the first alone decides the rows.
  const FloatArray one = features(150);
  FloatArray both({2, 16, 150});
  for (std::int64_t t = 0; t < 150; ++t) {
    for (std::int64_t m = 0; m < 16; ++m) {
      // The batch is laid out by input, bin and frame, so the recording is transposed: frame 2,
      // bin 3 moves from index 35 to 452. The second input starts at 16 · 150 = 2400.
      both.data()[m * 150 + t] = one.data()[t * 16 + m];
      both.data()[16 * 150 + m * 150 + t] = 9.0f;  // never read: no valid frame
    }
  }
  const std::int64_t valid[] = {150, 0};
  const FloatArray rows = model_->audioTower().encode(both, valid, model_->textModel().pool());
  const FloatArray alone = encode(one);
  // 150 valid frames give 13 + 7 = 20 rows, and the empty input adds none.
  ASSERT_EQ(rows.shape(), (Shape{20, 16}));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows.values()[i], alone.values()[i], 1e-6f);
  const std::int64_t none[] = {0, 0};
  // A batch without a valid frame is no error: it gives an array of zero rows.
  EXPECT_EQ(model_->audioTower().encode(both, none, model_->textModel().pool()).dim(0), 0);
}

}  // namespace
}  // namespace brevanto::llm
