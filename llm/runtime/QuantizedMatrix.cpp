/*
 * Converts weights between floats and a packed form in which each group of a row has a 16-bit
 * scale and bias and each value is a small unsigned level. quantize builds that form and
 * dequantizeRow undoes it as level · scale + bias, up to rounding. Both depend on the same layout:
 * groups fill whole 32-bit words, and the first value of a word sits in its lowest bits. The
 * scales and biases share one 16-bit format, which the half helpers hide from the rest.
 */
#include "llm/runtime/QuantizedMatrix.h"

#include <algorithm>
#include <cmath>

#include "llm/runtime/Half.h"

namespace brevanto::llm {

float halfToFloat(std::uint16_t bits, ScaleFormat format) {
  return format == ScaleFormat::bfloat16 ? bfloat16ToFloat(bits) : float16ToFloat(bits);
}

std::uint16_t floatToHalf(float value, ScaleFormat format) {
  return format == ScaleFormat::bfloat16 ? floatToBfloat16(value) : floatToFloat16(value);
}

// The format is tested once, outside the loops, rather than for each value.
void widenHalves(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out) {
  if (format == ScaleFormat::bfloat16) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = bfloat16ToFloat(bits[i]);
  } else {
    for (std::int64_t i = 0; i < n; ++i) out[i] = float16ToFloat(bits[i]);
  }
}

namespace {

// The 16-bit value nearest to `value` at or below it, and at or above it
// (the nearest is at most one step off; signs and magnitudes are separate).
std::uint16_t halfAtMost(float value, ScaleFormat format) {
  std::uint16_t half = floatToHalf(value, format);
  // Steps down one value at a time. For a negative number a larger magnitude is lower, hence + 1.
  // From +0 the step goes to 0x8001, the smallest negative number, because 0x8000 is −0 and equals
  // +0.
  while (halfToFloat(half, format) > value) {
    half = (half & 0x8000u) ? static_cast<std::uint16_t>(half + 1) : half == 0 ? std::uint16_t{0x8001}
                                                                              : static_cast<std::uint16_t>(half - 1);
  }
  return half;
}

std::uint16_t halfAtLeast(float value, ScaleFormat format) {
  std::uint16_t half = floatToHalf(value, format);
  // The mirror image: negative numbers lose magnitude, and −0 goes straight to the smallest
  // positive number.
  while (halfToFloat(half, format) < value) {
    half = !(half & 0x8000u) ? static_cast<std::uint16_t>(half + 1) : half == 0x8000u ? std::uint16_t{1}
                                                                                     : static_cast<std::uint16_t>(half - 1);
  }
  return half;
}

}  // namespace

std::vector<float> QuantizedMatrix::scaleValues() const {
  std::vector<float> values(scaleBits.size());
  widenHalves(scaleBits.data(), scaleFormat, static_cast<std::int64_t>(values.size()), values.data());
  return values;
}

std::vector<float> QuantizedMatrix::biasValues() const {
  std::vector<float> values(biasBits.size());
  widenHalves(biasBits.data(), scaleFormat, static_cast<std::int64_t>(values.size()), values.data());
  return values;
}

// `out` receives a full row. With 4 bits, a word ending in 0x21, scale 0.5 and bias −1, the first
// two levels are 1 and 2 and give −0.5 and 0.
void QuantizedMatrix::dequantizeRow(std::int64_t row, float* out) const {
  const std::uint32_t* words = packed.data() + row * wordsPerRow();
  const int perWord = 32 / bits;
  const std::uint32_t mask = (1u << bits) - 1u;
  const std::int64_t wordsPerGroup = groupSize / perWord;
  // Group by group and word by word: no division per value (this runs over
  // every weight of a tile in the prefill path).
  for (std::int64_t g = 0; g < groupsPerRow(); ++g) {
    const float groupScale = scale(row, g);
    const float groupBias = bias(row, g);
    for (std::int64_t w = 0; w < wordsPerGroup; ++w) {
      std::uint32_t word = words[g * wordsPerGroup + w];
      float* target = out + (g * wordsPerGroup + w) * perWord;
      for (int k = 0; k < perWord; ++k) {
        target[k] = static_cast<float>(word & mask) * groupScale + groupBias;
        word >>= bits;
      }
    }
  }
}

QuantizedMatrix QuantizedMatrix::quantize(const float* weights, std::int64_t rows, std::int64_t cols, int bits,
                                          int groupSize, ScaleFormat format) {
  QuantizedMatrix matrix;
  matrix.rows = rows;
  matrix.cols = cols;
  matrix.bits = bits;
  matrix.groupSize = groupSize;
  matrix.scaleFormat = format;
  // The words must start at zero, because the levels are OR-ed into them.
  matrix.packed.assign(static_cast<std::size_t>(rows * matrix.wordsPerRow()), 0u);
  matrix.scaleBits.resize(static_cast<std::size_t>(rows * matrix.groupsPerRow()));
  matrix.biasBits.resize(matrix.scaleBits.size());
  const float levels = static_cast<float>((1 << bits) - 1);
  const int perWord = 32 / bits;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t g = 0; g < matrix.groupsPerRow(); ++g) {
      const float* values = weights + r * cols + g * groupSize;
      const float low = *std::min_element(values, values + groupSize);
      const float high = *std::max_element(values, values + groupSize);
      const std::size_t index = static_cast<std::size_t>(r * matrix.groupsPerRow() + g);
      // Rounded outwards, so that the levels still span the group.
      matrix.biasBits[index] = halfAtMost(low, format);
      // The bias is read back from its 16 bits, and so is the scale below, so that levels are
      // chosen against the very numbers dequantizeRow will use.
      const float bias = halfToFloat(matrix.biasBits[index], format);
      // In a constant group high − bias can be zero. The floor, rounded upwards, keeps the scale
      // above zero for the division below.
      matrix.scaleBits[index] = halfAtLeast(std::max((high - bias) / levels, 1e-12f), format);
      const float scale = halfToFloat(matrix.scaleBits[index], format);
      for (int j = 0; j < groupSize; ++j) {
        const float level = std::nearbyint((values[j] - bias) / scale);
        // For a 4-bit group from −1 to 2 the scale is about 0.2, so 0.4 becomes level 7. The clamp
        // keeps a level within its bits; a larger one would spill into its neighbour.
        const auto q = static_cast<std::uint32_t>(std::clamp(level, 0.0f, levels));
        const std::int64_t column = g * groupSize + j;
        // At 4 bits, column 10 goes to word 1 of the row, shifted by 8.
        matrix.packed[static_cast<std::size_t>(r * matrix.wordsPerRow() + column / perWord)] |=
            q << (bits * (column % perWord));
      }
    }
  }
  return matrix;
}

}  // namespace brevanto::llm
