/*
 * Tests reading of SafeTensors data, from files and from buffers built in memory. One test writes
 * a file and reads it back through open and view. The malformed cases use withHeader to put a
 * length prefix before a JSON header, and kindOf to reduce the failed parse to its error kind. The
 * last test covers the conversions between float and the two 16-bit formats.
 */
#include "llm/runtime/SafeTensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "llm/runtime/Half.h"
#include "llm/runtime/SafeTensorsWriter.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

using Kind = SafeTensorsError::Kind;

// Builds an 8-byte length, the header, then dataBytes zeros. For "{}" the first byte is 2, the
// next seven are 0, and the two characters follow.
std::vector<std::uint8_t> withHeader(const std::string& header, std::size_t dataBytes = 0) {
  std::vector<std::uint8_t> bytes(8 + header.size() + dataBytes, 0);
  const std::uint64_t length = header.size();
  // Shifting writes the lowest byte first whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  std::memcpy(bytes.data() + 8, header.data(), header.size());
  return bytes;
}

// Takes the bytes by value because they are moved into the parser's buffer; the caller's copy
// stays usable.
Kind kindOf(std::vector<std::uint8_t> bytes) {
  try {
    SafeTensorsFile::parse(platform::SharedBytes::fromVector(std::move(bytes)));
  } catch (const SafeTensorsError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "parsed";
  // Only there to return something; the failure above has already failed the test.
  return Kind::unreadable;
}

TEST(SafeTensorsTest, WrittenFileReadsBackByMapping) {
  testing::TempDir dir;
  SafeTensorsWriter writer;
  writer.addFloats("a", DType::float32, {2, 3}, {1, 2, 3, 4, 5, 6});
  writer.addFloats("b", DType::bfloat16, {2}, {0.5f, -3.0f});
  // 65504 is the largest finite half, and the other values are exact in their formats too, so the
  // checks can ask for equality.
  writer.addFloats("c", DType::float16, {3}, {1.5f, -0.25f, 65504.0f});
  writer.addWords("q", {1, 2}, {0x12345678u, 0xffffffffu});
  writer.write(dir.path() / "m.safetensors");

  const auto file = SafeTensorsFile::open(dir.path() / "m.safetensors");
  ASSERT_EQ(file.tensors().size(), 4u);
  // The test sets no metadata; the writer adds this entry itself.
  EXPECT_EQ(file.metadata().at("format"), "mlx");
  EXPECT_EQ(toFloats(file.view("a")), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(toFloats(file.view("b")), (std::vector<float>{0.5f, -3.0f}));
  EXPECT_EQ(toFloats(file.view("c")), (std::vector<float>{1.5f, -0.25f, 65504.0f}));
  const auto q = file.view("q");
  EXPECT_EQ(q.dtype, DType::uint32);
  EXPECT_EQ(q.shape, (Shape{1, 2}));
  std::uint32_t second = 0;
  // Copies the second 4-byte word out, so the mapped bytes need not be aligned for a uint32.
  std::memcpy(&second, q.bytes.data() + 4, 4);
  EXPECT_EQ(second, 0xffffffffu);
  // An unknown name is a caller's error and gives a standard exception, not a SafeTensorsError.
  EXPECT_THROW((void)file.view("absent"), std::out_of_range);
  EXPECT_THROW((void)toFloats(q), std::invalid_argument);
}

TEST(SafeTensorsTest, MalformedFilesGiveTypedErrors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Kind kind;
  };
  // Sixteen bytes in all, so this header also runs past the end; the expected kind requires the
  // cap to be checked first.
  std::vector<std::uint8_t> huge(16, 0);
  huge[5] = 0x10;  // a header length of about 1 TB
  std::vector<std::uint8_t> shortHeader = withHeader("{}");
  shortHeader[0] = 40;  // says 40 bytes, holds 2
  // The trailing number is the size of the data part, chosen so that the intended fault is the one
  // met. Two extents of 2^40 multiply to 2^80, past 64 bits. Two floats need 8 bytes, so a range
  // of 4 is refused even with 8 present. The ranges [0,8) and [4,12) share bytes 4 to 7, though
  // both fit in 12.
  const Case cases[] = {
      {"too short", {1, 2, 3}, Kind::truncated},
      {"header past the end", shortHeader, Kind::truncated},
      {"header above the cap", huge, Kind::headerTooLarge},
      {"not json", withHeader("{\"a\":"), Kind::malformedHeader},
      {"not an object", withHeader("[1,2]"), Kind::malformedHeader},
      {"entry not an object", withHeader(R"({"a":3})"), Kind::malformedHeader},
      {"missing offsets", withHeader(R"({"a":{"dtype":"F32","shape":[1]}})"), Kind::malformedHeader},
      {"unknown dtype", withHeader(R"({"a":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", 1), Kind::unsupportedType},
      {"negative extent", withHeader(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4), Kind::badShape},
      {"fractional extent", withHeader(R"({"a":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", 4), Kind::badShape},
      {"overflowing shape",
       withHeader(R"({"a":{"dtype":"F32","shape":[1099511627776,1099511627776],"data_offsets":[0,4]}})", 4),
       Kind::badShape},
      {"range past the data", withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4), Kind::badOffsets},
      {"range of the wrong size", withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}})", 8), Kind::badOffsets},
      {"reversed range", withHeader(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", 8), Kind::badOffsets},
      {"overlapping ranges",
       withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12),
       Kind::badOffsets},
      {"metadata not text", withHeader(R"({"__metadata__":{"k":1}})"), Kind::malformedHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kindOf(c.bytes), c.kind);
  }
}

TEST(SafeTensorsTest, AnEmptyTensorOverlapsNothing) {
  testing::TempDir dir;
  // The empty range at 4 lies inside the bytes of "a", but shares none of them.
  const auto bytes = withHeader(
      R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"empty":{"dtype":"F32","shape":[0,3],"data_offsets":[4,4]}})",
      8);
  const auto file = SafeTensorsFile::parse(platform::SharedBytes::copyOf(bytes));
  EXPECT_TRUE(file.view("empty").bytes.empty());
  EXPECT_EQ(file.view("empty").shape, (Shape{0, 3}));
  // A nested header is refused before it is parsed.
  const std::string deep = R"({"x":)" + std::string(20'000, '[') + std::string(20'000, ']') + "}";
  // The brackets balance, so it is the depth of 20,000 that has to be refused.
  EXPECT_EQ(kindOf(withHeader(deep)), Kind::malformedHeader);
}

TEST(SafeTensorsTest, MissingFileIsUnreadable) {
  testing::TempDir dir;
  try {
    SafeTensorsFile::open(dir.path() / "none.safetensors");
    FAIL();
  } catch (const SafeTensorsError& error) {
    EXPECT_EQ(error.kind(), Kind::unreadable);
  }
}

TEST(HalfTest, RoundTripsAndRounds) {
  // Includes the smallest normal half, 2^-14, and the smallest subnormal one, 2^-24.
  for (float value : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, 0.33325195f}) {
    EXPECT_EQ(float16ToFloat(floatToFloat16(value)), value) << value;
  }
  EXPECT_EQ(float16ToFloat(floatToFloat16(1e6f)), INFINITY);
  // 1 + 1/256 is halfway between 1 and the next bfloat16, 1 + 1/128; 1 has the even last bit.
  EXPECT_EQ(bfloat16ToFloat(floatToBfloat16(1.0f + 1.0f / 256.0f)), 1.0f);  // ties to even
  EXPECT_EQ(bfloat16ToFloat(floatToBfloat16(-3.0f)), -3.0f);
  EXPECT_TRUE(std::isnan(bfloat16ToFloat(floatToBfloat16(NAN))));
}

}  // namespace
}  // namespace brevanto::llm
