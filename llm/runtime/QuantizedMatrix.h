#pragma once

// MLX's affine quantisation of a weight matrix [rows, cols]: each row is cut
// into groups of `groupSize` inputs; an input's value is q · scale + bias with
// q an unsigned `bits`-bit integer, packed into 32-bit words lowest bits first.
// The runtime keeps the words packed as in the file, and each group's scale
// and bias in 16 bits as the file stores them (bfloat16 or IEEE half), so a
// 4-bit group of 64 costs 4.5 bits a weight; the kernels widen a row's
// scales and biases to floats as they reach it.

#include <cstdint>
#include <vector>

#include "llm/runtime/AlignedVector.h"

namespace brevanto::llm {

enum class ScaleFormat : std::uint8_t { bfloat16, float16 };

float halfToFloat(std::uint16_t bits, ScaleFormat format);
std::uint16_t floatToHalf(float value, ScaleFormat format);
// out[i] = the float of bits[i], for n values.
void widenHalves(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out);

struct QuantizedMatrix {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  int bits = 4;
  int groupSize = 64;
  ScaleFormat scaleFormat = ScaleFormat::bfloat16;
  AlignedVector<std::uint32_t> packed;     // rows × wordsPerRow()
  AlignedVector<std::uint16_t> scaleBits;  // rows × groupsPerRow(), in scaleFormat
  AlignedVector<std::uint16_t> biasBits;   // rows × groupsPerRow(), in scaleFormat

  std::int64_t wordsPerRow() const { return cols * bits / 32; }
  std::int64_t groupsPerRow() const { return cols / groupSize; }
  std::int64_t packedBytes() const { return static_cast<std::int64_t>(packed.size()) * 4; }
  // Bytes of the scales and biases together.
  std::int64_t groupBytes() const { return static_cast<std::int64_t>(scaleBits.size() + biasBits.size()) * 2; }

  float scale(std::int64_t row, std::int64_t group) const {
    return halfToFloat(scaleBits[static_cast<std::size_t>(row * groupsPerRow() + group)], scaleFormat);
  }
  float bias(std::int64_t row, std::int64_t group) const {
    return halfToFloat(biasBits[static_cast<std::size_t>(row * groupsPerRow() + group)], scaleFormat);
  }

  // All scales (or biases) as floats, rows × groupsPerRow(): for writers of
  // model files.
  std::vector<float> scaleValues() const;
  std::vector<float> biasValues() const;

  void dequantizeRow(std::int64_t row, float* out) const;

  // Quantises a float matrix in the affine form (per group: scale =
  // (max − min) / (2^bits − 1), bias = min, both rounded to `format` before
  // the levels are chosen). For fixtures and benchmarks.
  static QuantizedMatrix quantize(const float* weights, std::int64_t rows, std::int64_t cols, int bits,
                                  int groupSize, ScaleFormat format = ScaleFormat::bfloat16);
};

}  // namespace brevanto::llm
