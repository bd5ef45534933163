/*
 * Checks the log-mel features and the audio splitter, from their building blocks up to synthesised
 * speech. The feature tests pin the window, the filter bank, frame counts and the value of
 * silence, then compare a whole spectrogram with one that a Python script computes from the same
 * samples. The splitter tests use clips whose quiet places are known, so the expected cut can be
 * worked out by hand. Samples pass to and from the outside tools as raw 32-bit floats in a
 * temporary directory. The Python comparison fails when its command fails, while the speech test
 * is skipped when its tools cannot run.
 */
#include "llm/asr/model/LogMel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;

// Fixes the settings the tests share: 16 kHz audio, a 400-sample window, a step of 160 samples and
// slaney mel bands.
FloatArray features(std::span<const float> samples, std::int64_t mels = 128) {
  return computeMelSpectrogram(samples, 16000, 400, 160, mels, MelScale::slaney, true);
}

// Reads headerless floats in the machine's own byte order. Leftover bytes that do not fill a float
// are dropped by the division, and a file that cannot be opened gives an empty vector, so callers
// check the size.
std::vector<float> readFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// another process reads it.
void writeFloats(const fs::path& path, std::span<const float> values) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                              static_cast<std::streamsize>(values.size() * 4));
}

TEST(LogMel, WindowAndFilterBankConstants) {
  // The periodic window divides by 400, so its peak of 1 falls exactly on sample 200. The
  // symmetric one divides by 399 and comes back to 0 on its last sample, 399.
  const auto periodic = hanningWindow(400, true);
  EXPECT_FLOAT_EQ(periodic[0], 0.0f);
  EXPECT_FLOAT_EQ(periodic[200], 1.0f);
  const auto symmetric = hanningWindow(400, false);
  EXPECT_NEAR(symmetric[399], 0.0f, 1e-7f);
  EXPECT_TRUE(hanningWindow(0, true).empty());

  const FloatArray bank = melFilters(16000, 400, 128, 0.0f, std::nullopt, "slaney", MelScale::slaney);
  // A 400-point transform gives 400 / 2 + 1 = 201 frequency bins, one row each. The first 128
  // values are therefore the row of the 0 Hz bin, where the lowest filter has only just begun and
  // its weight is zero.
  EXPECT_EQ(bank.shape(), (Shape{201, 128}));
  for (std::int64_t k = 0; k < 128; ++k) EXPECT_EQ(bank.data()[k], 0.0f);
  // Without the slaney norm the triangles keep a height of 1. A bin seldom falls right on a peak,
  // so the largest weight is held between 0.5 and 1 and not to 1 itself.
  const FloatArray peaks = melFilters(16000, 400, 128, 0.0f, std::nullopt, std::nullopt, MelScale::slaney);
  float largest = 0.0f;
  for (float w : peaks.values()) largest = std::max(largest, w);
  EXPECT_LE(largest, 1.0f);
  EXPECT_GT(largest, 0.5f);
}

TEST(LogMel, FrameCountsAndSilence) {
  // One frame for each step of 160 samples plus one: 16000 / 160 + 1 = 101.
  EXPECT_EQ(features(std::vector<float>(16000, 0.1f)).dim(0), 101);
  EXPECT_EQ(features(std::vector<float>(160000, 0.1f)).dim(0), 1001);
  const FloatArray silence = features(std::vector<float>(16000, 0.0f));
  // -1.5 is what a power floor of 1e-10 gives under Whisper's scaling: (log10(1e-10) + 4) / 4 = -6
  // / 4.
  for (float v : silence.values()) ASSERT_FLOAT_EQ(v, -1.5f);
  // The limit is half a window: 200 samples are refused, while 201 pass and give 201 / 160 + 1 = 2
  // frames in whole-number division.
  EXPECT_THROW(features(std::vector<float>(200, 0.0f)), std::invalid_argument);
  EXPECT_EQ(features(std::vector<float>(201, 0.0f)).dim(0), 2);
}

TEST(LogMel, AgreesWithTheNumpyReference) {
  testing::TempDir dir;
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(24000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto t = static_cast<float>(i) / 16000.0f;
    // A rising tone with a little noise, so that many bands carry energy. The phase grows with t
    // squared, so the pitch is 200 + 1800 t and climbs from 200 Hz to 2900 Hz over the 1.5 s.
    samples[i] = 0.4f * std::sin(2.0f * 3.14159265f * (200.0f + 900.0f * t) * t) + noise(random);
  }
  writeFloats(dir.path() / "samples.f32", samples);
  // The script takes the sample file, the number of mel bands and the output file, in that order.
  // The quotes keep a path with spaces in one piece.
  const std::string command = std::string("/usr/bin/python3 ") + BREVANTO_ASR_REFERENCE + " logmel '" +
                              (dir.path() / "samples.f32").string() + "' 128 '" + (dir.path() / "ref.f32").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto reference = readFloats(dir.path() / "ref.f32");
  const FloatArray ours = features(samples);
  ASSERT_EQ(ours.size(), reference.size());
  float worst = 0.0f;
  // The single worst value decides, not an average, so one wrong band or frame is enough to fail.
  // The size check above keeps the index within both arrays.
  for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::abs(ours.values()[i] - reference[i]));
  EXPECT_LT(worst, 1e-4f);
}

TEST(LogMelSplit, ShortAndWholePieces) {
  // The numbers after the rate are the piece length in seconds, the shortest piece, the search
  // range around a boundary and the width of the loudness window in milliseconds. Half a second is
  // shorter than the 1 s minimum, so it is filled up with zeros from sample 8000 on.
  const auto half = splitAudioIntoChunks(std::vector<float>(8000, 0.5f), 16000, 1200, 1, 5, 100);
  ASSERT_EQ(half.size(), 1u);
  ASSERT_EQ(half[0].samples.size(), 16000u);
  EXPECT_EQ(half[0].samples[7999], 0.5f);
  EXPECT_EQ(half[0].samples[8000], 0.0f);
  EXPECT_EQ(half[0].start, 0.0f);

  const std::vector<float> exact(32000, 0.25f);
  // A clip of exactly the piece length is not cut, and its samples come back unchanged.
  const auto whole = splitAudioIntoChunks(exact, 16000, 2.0f, 1, 5, 100);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].samples, exact);

  // The driver's pieces: every dictation is one piece.
  for (std::size_t seconds : {1u, 10u, 300u}) {
    const auto pieces = splitAudioIntoChunks(std::vector<float>(seconds * 16000, 0.1f), 16000, 1200, 1, 5, 100);
    ASSERT_EQ(pieces.size(), 1u) << seconds;
    EXPECT_EQ(pieces[0].samples.size(), seconds * 16000);
  }
}

TEST(LogMelSplit, CutsInTheQuietestRunAndNeverWithinASecond) {
  // Loud everywhere but two equally quiet runs of 0.2 s at 4 s and 7 s: the
  // cut is the middle of the earlier one, in the window around 5 s.
  std::vector<float> loud(10 * 16000, 0.5f);
  for (std::size_t start : {4 * 16000u, 7 * 16000u}) {
    std::fill(loud.begin() + static_cast<std::ptrdiff_t>(start), loud.begin() + static_cast<std::ptrdiff_t>(start + 3200), 0.0f);
  }
  const auto pieces = splitAudioIntoChunks(loud, 16000, 5.0f, 1.0f, 3.0f, 100.0f);
  ASSERT_GE(pieces.size(), 2u);
  // The loudness window is 100 ms, or 1600 samples. The first one that is wholly quiet starts at 4
  // s, and the cut is its middle: 64000 + 800 = 64800 samples, or 4.05 s.
  EXPECT_EQ(pieces[0].samples.size(), 4 * 16000u + 800u);
  EXPECT_FLOAT_EQ(pieces[1].start, 4.05f);

  // The quietest point lies at the very start: the cut moves to one second in.
  std::vector<float> early(4 * 16000, 0.5f);
  std::fill(early.begin(), early.begin() + 1600, 0.0f);
  // The shortest piece is set to 0.1 s here, yet the first piece is still 16000 samples long: the
  // one-second floor for a cut does not depend on that setting.
  const auto moved = splitAudioIntoChunks(early, 16000, 0.5f, 0.1f, 1.0f, 100.0f);
  ASSERT_GE(moved.size(), 2u);
  EXPECT_EQ(moved[0].samples.size(), 16000u);
  EXPECT_FLOAT_EQ(moved[1].start, 1.0f);

  // Two channels are split as their average.
  std::vector<float> stereo(2 * 8000);
  for (std::size_t i = 0; i < 8000; ++i) {
    stereo[2 * i] = 1.0f;
    stereo[2 * i + 1] = 0.0f;
  }
  // 16000 interleaved values are 8000 samples for each channel, half a second. The 0.1 s minimum
  // keeps them from being padded, and each pair of 1 and 0 averages to 0.5.
  const auto mono = splitAudioIntoChunks(stereo, 16000, 1200, 0.1f, 5, 100, 2);
  ASSERT_EQ(mono[0].samples.size(), 8000u);
  EXPECT_FLOAT_EQ(mono[0].samples[10], 0.5f);
}

// Real Mandarin speech (espeak-ng through sox): features stay finite and the
// splitter cuts in the pause between two utterances.
TEST(LogMelSplit, RealSpeechIsCutInThePause) {
  testing::TempDir dir;
  const fs::path raw = dir.path() / "speech.raw";
  // Speaks one sentence, converts it to 16 kHz mono raw floats that readFloats can take, makes 2 s
  // of silence and joins sentence, silence and sentence.
  const std::string command =
      "espeak-ng -v cmn -w '" + (dir.path() / "a.wav").string() + "' '你好，今天天气很好' && " + "sox '" +
      (dir.path() / "a.wav").string() + "' -r 16000 -c 1 -b 32 -e floating-point -t raw '" +
      (dir.path() / "a.raw").string() + "' && sox -n -r 16000 -c 1 -b 32 -e floating-point -t raw '" +
      (dir.path() / "pause.raw").string() + "' trim 0 2 && cat '" + (dir.path() / "a.raw").string() + "' '" +
      (dir.path() / "pause.raw").string() + "' '" + (dir.path() / "a.raw").string() + "' > '" + raw.string() + "'";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "espeak-ng or sox is missing";
  const auto samples = readFloats(raw);
  const auto utterance = readFloats(dir.path() / "a.raw");
  const std::size_t speech = utterance.size();
  ASSERT_GT(speech, 16000u);
  std::size_t voicedEnd = 0;  // espeak-ng ends with a little silence of its own
  for (std::size_t i = 0; i < speech; ++i) {
    if (std::abs(utterance[i]) > 0.02f) voicedEnd = i;
  }
  const FloatArray f = features(samples);
  for (float v : f.values()) ASSERT_TRUE(std::isfinite(v) && v >= -1.5f - 1e-6f);
  // The nominal boundary falls at the end of the first utterance.
  const float chunk = static_cast<float>(speech) / 16000.0f;
  // The search reaches 1 s to each side of the boundary, so it covers the start of the pause.
  const auto pieces = splitAudioIntoChunks(samples, 16000, chunk, 1.0f, 1.0f, 100.0f);
  ASSERT_GE(pieces.size(), 2u);
  // Turns seconds back into a sample index; the added half rounds to the nearest one.
  const auto cut = static_cast<std::size_t>(pieces[1].start * 16000.0f + 0.5f);
  EXPECT_GT(cut, voicedEnd);
  // The pause ends 2 s, or 32000 samples, after the first utterance.
  EXPECT_LE(cut, speech + 32000u);
}

}  // namespace
}  // namespace brevanto::llm
