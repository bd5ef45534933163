#include "llm/runtime/QuantizedMatrix.h"

#include <algorithm>
#include <cmath>

namespace brevanto::llm {

void QuantizedMatrix::dequantizeRow(std::int64_t row, float* out) const {
  const std::uint32_t* words = packed.data() + row * wordsPerRow();
  const float* rowScales = scales.data() + row * groupsPerRow();
  const float* rowBiases = biases.data() + row * groupsPerRow();
  const int perWord = 32 / bits;
  const std::uint32_t mask = (1u << bits) - 1u;
  const std::int64_t wordsPerGroup = groupSize / perWord;
  // Group by group and word by word: no division per value (this runs over
  // every weight of a tile in the prefill path).
  for (std::int64_t g = 0; g < groupsPerRow(); ++g) {
    const float scale = rowScales[g];
    const float bias = rowBiases[g];
    for (std::int64_t w = 0; w < wordsPerGroup; ++w) {
      std::uint32_t word = words[g * wordsPerGroup + w];
      float* target = out + (g * wordsPerGroup + w) * perWord;
      for (int k = 0; k < perWord; ++k) {
        target[k] = static_cast<float>(word & mask) * scale + bias;
        word >>= bits;
      }
    }
  }
}

QuantizedMatrix QuantizedMatrix::quantize(const float* weights, std::int64_t rows, std::int64_t cols, int bits,
                                          int groupSize) {
  QuantizedMatrix matrix;
  matrix.rows = rows;
  matrix.cols = cols;
  matrix.bits = bits;
  matrix.groupSize = groupSize;
  matrix.packed.assign(static_cast<std::size_t>(rows * matrix.wordsPerRow()), 0u);
  matrix.scales.resize(static_cast<std::size_t>(rows * matrix.groupsPerRow()));
  matrix.biases.resize(matrix.scales.size());
  const float levels = static_cast<float>((1 << bits) - 1);
  const int perWord = 32 / bits;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t g = 0; g < matrix.groupsPerRow(); ++g) {
      const float* values = weights + r * cols + g * groupSize;
      const float low = *std::min_element(values, values + groupSize);
      const float high = *std::max_element(values, values + groupSize);
      float scale = (high - low) / levels;
      if (scale < 1e-12f) scale = 1e-12f;
      const float bias = low;
      const std::size_t index = static_cast<std::size_t>(r * matrix.groupsPerRow() + g);
      matrix.scales[index] = scale;
      matrix.biases[index] = bias;
      for (int j = 0; j < groupSize; ++j) {
        const float level = std::nearbyint((values[j] - bias) / scale);
        const auto q = static_cast<std::uint32_t>(std::clamp(level, 0.0f, levels));
        const std::int64_t column = g * groupSize + j;
        matrix.packed[static_cast<std::size_t>(r * matrix.wordsPerRow() + column / perWord)] |=
            q << (bits * (column % perWord));
      }
    }
  }
  return matrix;
}

}  // namespace brevanto::llm
