/*
 * Checks how VoiceClip cuts a long recording into pieces at 16,000 frames a second. A clip stays
 * whole until it reaches 65 seconds; from there on it is cut before the end of each minute, in the
 * middle of a quiet window of 3,200 frames. Expected positions are frame offsets from the start of
 * the clip, which cutPositions() works out from the piece lengths.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/voice/VoiceTypes.h"

namespace brevanto {
namespace {

constexpr std::int64_t kSecond = 16000;

// A clip whose samples are loud except where `quiet` says.
std::vector<float> loudClip(std::int64_t frames) {
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 == 0) ? 0.5F : -0.5F;
  return samples;
}

std::vector<std::int64_t> cutPositions(const std::vector<VoiceClip>& chunks) {
  std::vector<std::int64_t> cuts;
  std::int64_t at = 0;
  // The last piece ends where the clip ends, which is no cut. Writing i + 1 < size() also keeps an
  // empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    at += static_cast<std::int64_t>(chunks[i].frameCount());
    cuts.push_back(at);
  }
  return cuts;
}

TEST(VoiceClipSplit, ClipsUpToAMinuteStayWhole) {
  const VoiceClip clip{std::vector<float>(960'000, 0.1F)};
  const std::vector<VoiceClip> chunks = clip.chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples().data(), clip.samples().data()) << "the clip itself, not a copy";
}

TEST(VoiceClipSplit, BoundariesOfTheTailAllowance) {
  struct Case {
    std::int64_t frames;
    std::size_t pieces;
  };
  // A minute is 960,000 frames and the allowance is 80,000 more, so 1,039,999 frames still make
  // one piece and 1,040,000 make two.
  for (const Case c : {Case{960'001, 1}, Case{1'039'999, 1}, Case{1'040'000, 2}}) {
    const VoiceClip clip{std::vector<float>(static_cast<std::size_t>(c.frames), 0.0F)};
    const std::vector<VoiceClip> chunks = clip.chunks();
    EXPECT_EQ(chunks.size(), c.pieces) << c.frames;
    EXPECT_EQ(chunks[0].frameCount() + (chunks.size() > 1 ? chunks[1].frameCount() : 0),
              static_cast<std::size_t>(c.frames));
  }
  // Longer than a minute but one piece: rebuilt from its samples.
  const VoiceClip clip{std::vector<float>(960'001, 0.1F)};
  const std::vector<VoiceClip> chunks = clip.chunks();
  EXPECT_NE(chunks[0].samples().data(), clip.samples().data());
  EXPECT_EQ(chunks[0].duration().count(), 60'000);
}

TEST(VoiceClipSplit, SilenceIsCutAsLateAsPossible) {
  const VoiceClip clip{std::vector<float>(1'040'000, 0.0F)};
  // All windows are equally quiet and the latest one wins: it covers 956,800 to 960,000, with its
  // middle at 958,400.
  EXPECT_EQ(cutPositions(clip.chunks()), std::vector<std::int64_t>{958'400});
}

TEST(VoiceClipSplit, CutFallsInsideAPause) {
  std::vector<float> samples = loudClip(65 * kSecond);
  std::fill(samples.begin() + 55 * kSecond, samples.begin() + 55 * kSecond + kSecond / 2, 0.0F);
  const std::vector<std::int64_t> cuts = cutPositions(VoiceClip{samples}.chunks());
  ASSERT_EQ(cuts.size(), 1u);
  // A 0.2 s window lying wholly in the pause from 55.0 s to 55.5 s has its middle between 55.1 s
  // and 55.4 s.
  EXPECT_GE(cuts[0], 55 * kSecond + kSecond / 10);
  EXPECT_LE(cuts[0], 55 * kSecond + 4 * kSecond / 10);
}

TEST(VoiceClipSplit, FiveMinutesCutIntoOrderedPiecesThatKeepEverySample) {
  std::vector<float> samples(300 * kSecond);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>((i * 7919) % 2001) / 1000.0F - 1.0F;
  }
  const VoiceClip clip{samples};
  const std::vector<VoiceClip> chunks = clip.chunks();
  ASSERT_GE(chunks.size(), 5u);
  ASSERT_LE(chunks.size(), 6u);
  std::vector<float> rejoined;
  for (const VoiceClip& chunk : chunks) rejoined.insert(rejoined.end(), chunk.samples().begin(), chunk.samples().end());
  EXPECT_EQ(rejoined, samples);
  std::int64_t previous = 0;
  for (const std::int64_t cut : cutPositions(chunks)) {
    EXPECT_GE(cut - previous, 50 * kSecond + kSecond / 10);
    EXPECT_LE(cut - previous, 59 * kSecond + 9 * kSecond / 10);
    previous = cut;
  }
  EXPECT_LT(static_cast<std::int64_t>(chunks.back().frameCount()), 65 * kSecond);
}

TEST(VoiceClipSplit, QuietestCutNeedsMoreThanOneWindow) {
  const std::vector<float> samples(100'000, 0.0F);
  // With room for just one window the mark itself comes back. One frame more allows a search, and
  // in silence that gives 50,000 - 1,600.
  EXPECT_EQ(VoiceClip::quietestCut(samples, 50'000, 50'000 - 3'200), 50'000);
  EXPECT_EQ(VoiceClip::quietestCut(samples, 50'000, 50'000 - 3'201), 50'000 - 1'600);
  // The mark beyond the samples: the search ends at the last sample.
  EXPECT_EQ(VoiceClip::quietestCut(samples, 101'000, 0), 100'000 - 1'600);
}

TEST(VoiceClipSplit, FramesOfADurationUseIntegerArithmetic) {
  using namespace std::chrono;
  EXPECT_EQ(VoiceClip::frames(seconds(60)), 960'000);
  EXPECT_EQ(VoiceClip::frames(milliseconds(200)), 3'200);
  // A frame lasts 62,500 ns and an unfinished one doesn't count: 124,999 ns past the second is
  // 1.99 frames, hence 16,001.
  EXPECT_EQ(VoiceClip::frames(nanoseconds(62'499)), 0);
  EXPECT_EQ(VoiceClip::frames(nanoseconds(62'500)), 1);
  EXPECT_EQ(VoiceClip::frames(seconds(1) + nanoseconds(124'999)), 16'001);
}

}  // namespace
}  // namespace brevanto
