#pragma once

// MLX's affine quantisation of a weight matrix [rows, cols]: each row is cut
// into groups of `groupSize` inputs; an input's value is q · scale + bias with
// q an unsigned `bits`-bit integer, packed into 32-bit words lowest bits first.
// The runtime keeps the words packed as in the file and widens only the
// scales and biases to floats.

#include <cstdint>
#include <vector>

#include "llm/runtime/AlignedVector.h"

namespace brevanto::llm {

struct QuantizedMatrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  int bits = 4;
  int groupSize = 64;
  AlignedVector<std::uint32_t> packed;  // rows × wordsPerRow()
  AlignedVector<float> scales;          // rows × groupsPerRow()
  AlignedVector<float> biases;          // rows × groupsPerRow()

  std::int64_t wordsPerRow() const { return cols * bits / 32; }
  std::int64_t groupsPerRow() const { return cols / groupSize; }
  std::int64_t packedBytes() const { return static_cast<std::int64_t>(packed.size()) * 4; }

  void dequantizeRow(std::int64_t row, float* out) const;

  // Quantises a float matrix in the affine form (per group: scale =
  // (max − min) / (2^bits − 1), bias = min). For fixtures and benchmarks.
  static QuantizedMatrix quantize(const float* weights, std::int64_t rows, std::int64_t cols, int bits,
                                  int groupSize);
};

}  // namespace brevanto::llm
