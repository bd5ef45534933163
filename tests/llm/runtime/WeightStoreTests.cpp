#include "llm/runtime/WeightStore.h"

#include <gtest/gtest.h>

#include <cmath>

#include "llm/runtime/Half.h"
#include "llm/runtime/SafeTensorsWriter.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

// A 4-bit layer of 4 × 128 (groups of 64) whose scales and biases are stored
// as `type`; every weight level is 1, so a dequantised value is scale + bias.
Linear loadLayer(const testing::TempDir& dir, DType type, const std::vector<float>& scales,
                 const std::vector<float>& biases) {
  SafeTensorsWriter writer;
  writer.addWords("layer.weight", {4, 16}, std::vector<std::uint32_t>(64, 0x11111111u));
  writer.addFloats("layer.scales", type, {4, 2}, scales);
  writer.addFloats("layer.biases", type, {4, 2}, biases);
  writer.write(dir.path() / "model.safetensors");
  auto store = WeightStore::open(dir.path());
  return store.linear("layer", 4, 128, QuantizationSpec{64, 4}, false);
}

// 16-bit scales and biases stay as stored, bit for bit, whichever of the two
// formats the file uses (values one cannot hold exactly in the other: a
// bfloat16 of 1e-6 or 3e5, a half of 1 + 2⁻¹⁰), and a 4-bit layer of groups
// of 64 costs 4.5 bits a weight. 32-bit ones are rounded to bfloat16.
TEST(WeightStoreTest, KeepsScalesAndBiasesInSixteenBits) {
  struct Case {
    DType type;
    std::vector<float> scales;
    double tolerance;  // relative, of a dequantised value
  };
  const std::vector<float> biases = {-0.5f, 0.25f, -3e-3f, 1.0f, -0.125f, 0.75f, 2.0f, -1.0f};
  for (const Case& c : {Case{DType::bfloat16, {1e-6f, 3e5f, 0.01f, 0.02f, 0.5f, 1.5f, 7e-3f, 9e-2f}, 0.0},
                        Case{DType::float16, {1.0f + 0x1p-10f, 0.01f, 6.1e-3f, 0.02f, 0.5f, 1.5f, 7e-3f, 9e-2f}, 0.0},
                        Case{DType::float32, {1.0f + 0x1p-20f, 0.0123f, 6.1e-3f, 0.02f, 0.5f, 1.5f, 7e-3f, 9e-2f},
                             0x1p-9}}) {
    SCOPED_TRACE(std::string(dtypeName(c.type)));
    testing::TempDir dir;
    const Linear layer = loadLayer(dir, c.type, c.scales, biases);
    ASSERT_TRUE(layer.isQuantized());
    EXPECT_EQ(layer.weightBytes(), 4 * 128 * 9 / 16);
    // What the file holds, as floats.
    auto stored = [&](float value) {
      if (c.type == DType::bfloat16) return bfloat16ToFloat(floatToBfloat16(value));
      if (c.type == DType::float16) return float16ToFloat(floatToFloat16(value));
      return value;
    };
    std::vector<float> row(128);
    for (std::int64_t r = 0; r < 4; ++r) {
      layer.row(r, row.data());
      for (int g = 0; g < 2; ++g) {
        const auto index = static_cast<std::size_t>(r * 2 + g);
        const double expected = static_cast<double>(stored(c.scales[index])) + static_cast<double>(stored(biases[index]));
        const double got = row[static_cast<std::size_t>(g * 64 + 5)];
        if (c.tolerance == 0.0) {
          EXPECT_EQ(got, static_cast<double>(static_cast<float>(expected))) << "row " << r << " group " << g;
        } else {
          EXPECT_NEAR(got, expected, c.tolerance * static_cast<double>(std::fabs(c.scales[index]) + std::fabs(biases[index])));
        }
      }
    }
  }
}

}  // namespace
}  // namespace brevanto::llm
