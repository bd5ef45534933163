/*
 * Checks the WAV writer and reader against each other and against fixed bytes. VoiceWAV::data
 * turns float samples into a 44-byte header and 16-bit mono data at 16 kHz, and VoiceWAV::samples
 * turns such bytes back or answers nothing. Most reader tests start from the writer's output and
 * patch header fields, so a refusal or acceptance can be tied to what was patched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/voice/VoiceWAV.h"

namespace brevanto {
namespace {

// Reads four bytes, lowest first, as WAV stores its numbers. The top byte is cast before the shift
// because it would otherwise promote to a signed int, which 0x80 << 24 does not fit. There is no
// bounds check, so at + 3 must lie inside the vector.
std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The inverse of read32, used to overwrite a size field in an otherwise valid file.
void write32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(VoiceWAV, EmptyClipIsABareHeaderThatReadsBackEmpty) {
  const std::vector<std::uint8_t> bytes = VoiceWAV::data({});
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36 for an empty clip.
  EXPECT_EQ(read32(bytes, 4), 36u);
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(read32(bytes, 16), 16u);
  EXPECT_EQ(read32(bytes, 24), 16000u);
  EXPECT_EQ(read32(bytes, 28), 32000u);
  EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
  EXPECT_EQ(read32(bytes, 40), 0u);
  const auto samples = VoiceWAV::samples(bytes);
  ASSERT_TRUE(samples.has_value());
  EXPECT_TRUE(samples->empty());
}

TEST(VoiceWAV, SamplesClampAndTruncateTowardZero) {
  const std::vector<float> in = {1.5F, -1.5F, 0.25F, 1.0F, -1.0F, 0.5F, -0.5F, 0.00002F};
  const std::vector<std::uint8_t> bytes = VoiceWAV::data(in);
  ASSERT_EQ(bytes.size(), 44u + 2 * in.size());
  // The scale is 32767 on both sides of zero, after clamping to -1..1. So 0.25 gives 8191.75, cut
  // to 8191 or 0x1FFF, stored FF 1F; -1.5 clamps to -32767, stored 01 80; and 0.00002 gives 0.66,
  // cut to 0.
  const std::vector<std::uint8_t> expected = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x1F, 0xFF, 0x7F,
                                              0x01, 0x80, 0xFF, 0x3F, 0x01, 0xC0, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()), expected);
  EXPECT_EQ(read32(bytes, 4), 2 * in.size() + 36);
}

TEST(VoiceWAV, RoundTripOfTheEndsIsExact) {
  const auto back = VoiceWAV::samples(VoiceWAV::data(std::vector<float>{-1.0F, 0.0F, 1.0F}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::vector<float>{-1.0F, 0.0F, 1.0F}));
}

TEST(VoiceWAV, MinusThirtyTwoThousandSevenHundredSixtyEightReadsBelowMinusOne) {
  std::vector<std::uint8_t> bytes = VoiceWAV::data(std::vector<float>{0.0F});
  // The sample is written by hand as 0x8000, since the writer stops at -32767. Divided by 32767,
  // -32768 reads as about -1.00003, and the reader does not clamp it.
  bytes[44] = 0x00;
  bytes[45] = 0x80;
  const auto back = VoiceWAV::samples(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_LT((*back)[0], -1.0F);
}

TEST(VoiceWAV, DataSizeMustFitInTheBytes) {
  std::vector<std::uint8_t> bytes = VoiceWAV::data(std::vector<float>(40, 0.1F));  // 80 data bytes
  write32(bytes, 40, 100);
  EXPECT_FALSE(VoiceWAV::samples(bytes).has_value());

  bytes = VoiceWAV::data(std::vector<float>(60, 0.1F));  // 120 data bytes, header says 100
  write32(bytes, 40, 100);
  const auto read = VoiceWAV::samples(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 50u);

  bytes = VoiceWAV::data(std::vector<float>(4, 0.1F));
  // Seven fits within the eight data bytes present, so only its being odd can cause the refusal.
  write32(bytes, 40, 7);
  EXPECT_FALSE(VoiceWAV::samples(bytes).has_value()) << "odd data size";
}

TEST(VoiceWAV, OtherLayoutsAreRefusedButUncheckedFieldsAreIgnored) {
  const std::vector<std::uint8_t> good = VoiceWAV::data(std::vector<float>(8, 0.2F));
  struct Case {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> value;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"8 kHz", 24, {0x40, 0x1F, 0, 0}, false},
      {"stereo", 22, {2, 0}, false},
      {"float format", 20, {3, 0}, false},
      {"24 bits", 34, {24, 0}, false},
      {"format chunk of 18", 16, {18, 0, 0, 0}, false},
      {"no RIFF", 0, {'R', 'I', 'F', 'X'}, false},
      {"LIST where data is", 36, {'L', 'I', 'S', 'T'}, false},
      {"wrong byte rate", 28, {1, 2, 3, 4}, true},
      {"wrong block align", 32, {9, 0}, true},
      {"wrong RIFF size", 4, {0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's patch from leaking into the next.
    std::vector<std::uint8_t> bytes = good;
    std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    EXPECT_EQ(VoiceWAV::samples(bytes).has_value(), c.accepted) << c.what;
  }
  // One byte short of a full header is refused.
  EXPECT_FALSE(VoiceWAV::samples(std::vector<std::uint8_t>(good.begin(), good.begin() + 43)).has_value());
  std::vector<std::uint8_t> trailing = good;
  // Bytes beyond the declared data size are ignored, so the three extra ones do not add a sample.
  trailing.insert(trailing.end(), {1, 2, 3});
  EXPECT_EQ(VoiceWAV::samples(trailing)->size(), 8u);
}

// Sixteen samples make one millisecond: 6,400 gives exactly 400, and one sample fewer falls to
// 399.
TEST(VoiceWAV, DurationRoundsTowardZero) {
  EXPECT_EQ(VoiceWAV::duration(15'999).count(), 999);
  EXPECT_EQ(VoiceWAV::duration(6'400).count(), 400);
  EXPECT_EQ(VoiceWAV::duration(6'399).count(), 399);
  EXPECT_EQ(VoiceWAV::duration(4'800'000).count(), 300'000);
  EXPECT_EQ(VoiceWAV::duration(0).count(), 0);
}

}  // namespace
}  // namespace brevanto
