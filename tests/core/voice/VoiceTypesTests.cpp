/*
 * Checks the values the voice types work out while they are built: a clip's WAV bytes and
 * duration, a request's filtered hotwords, and a polish request's prompt and token budget. The
 * last test covers the text form of errors.
 */
#include <gtest/gtest.h>

#include "core/voice/VoicePolishPrompt.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto {
namespace {

TEST(VoiceClip, DerivesWavAndDurationFromSamples) {
  const VoiceClip empty{std::vector<float>{}};
  EXPECT_EQ(empty.wav().size(), 44u);
  EXPECT_EQ(empty.duration().count(), 0);

  // The longest clip: 4,800,000 samples at 16 per millisecond make 300,000 ms, and two bytes per
  // sample give the 9,600,000 bytes after the header.
  const VoiceClip full{std::vector<float>(4'800'000, 0.0F)};
  EXPECT_EQ(full.duration(), VoiceClip::maxDuration);
  EXPECT_EQ(full.wav().size(), 44u + 9'600'000u);
  // 15,999 / 16 is 999.9, so the fraction is dropped, not rounded.
  EXPECT_EQ(VoiceClip{std::vector<float>(15'999)}.duration().count(), 999);
  EXPECT_EQ(VoiceClip{std::vector<float>(6'399)}.duration().count(), 399);

  // With bytes and duration passed in, the clip keeps them as given, even though one sample would
  // derive 46 bytes and 0 ms.
  const VoiceClip given(std::vector<float>{0.5F}, std::vector<std::uint8_t>{1, 2}, std::chrono::milliseconds(7));
  EXPECT_EQ(given.wav().size(), 2u);
  EXPECT_EQ(given.duration().count(), 7);
}

TEST(VoiceRequest, KeepsTheFirstFiftyNonEmptyHotwordsInOrder) {
  std::vector<std::string> words;
  for (int i = 0; i < 60; ++i) words.push_back(i % 11 == 3 ? "" : "w" + std::to_string(i));
  // Five empty words among the first 55: 3, 14, 25, 36, 47.
  const VoiceRequest request(7, VoiceClip{}, words, "上文");
  ASSERT_EQ(request.hotwords.size(), 50u);
  EXPECT_EQ(request.hotwords.front(), "w0");
  EXPECT_EQ(request.hotwords.back(), "w54");
  EXPECT_EQ(std::count(request.hotwords.begin(), request.hotwords.end(), ""), 0);
  EXPECT_EQ(request.precedingContext, "上文");

  EXPECT_TRUE(VoiceRequest(1, VoiceClip{}, {}, "").hotwords.empty());
  EXPECT_TRUE(VoiceRequest(1, VoiceClip{}, {"", "", ""}, "").hotwords.empty());
  // Only the empty string is filtered out; a lone space and a duplicate stay.
  EXPECT_EQ(VoiceRequest(1, VoiceClip{}, {" ", "a", "a"}, "").hotwords, (std::vector<std::string>{" ", "a", "a"}));
}

TEST(VoicePolishRequest, FillsPromptAndTokenBudgetFromTheTranscript) {
  EXPECT_EQ(VoicePolishRequest(1, "", {}, "").maxTokens, 64);
  std::string two_hundred;
  // The budget is 64 plus 2 per character, not per byte: these 200 characters take 600 bytes in
  // UTF-8, yet give 64 + 400 = 464. Ten digits give 84.
  for (int i = 0; i < 200; ++i) two_hundred += "字";
  const VoicePolishRequest request(3, two_hundred, {"Xcode"}, "前文");
  EXPECT_EQ(request.maxTokens, 464);
  EXPECT_EQ(request.requestID, 3u);
  EXPECT_EQ(request.systemPrompt, VoicePolishPrompt::system({"Xcode"}, "前文"));
  EXPECT_EQ(request.shots, VoicePolishPrompt::shots());
  EXPECT_EQ(VoicePolishRequest(1, "0123456789", {}, "").maxTokens, 84);
}

TEST(VoiceError, DescribesItsCase) {
  EXPECT_EQ(VoiceError::backendFailed("http401").description(), "backendFailed(http401)");
  EXPECT_EQ(VoiceError::offline().description(), "offline");
  EXPECT_EQ(VoiceError::quotaExhausted().description(), "quotaExhausted");
  EXPECT_TRUE(VoiceError::cancelled().is(VoiceError::Kind::cancelled));
  EXPECT_EQ(VoiceError::tooLong().reason(), "");
}

}  // namespace
}  // namespace brevanto
