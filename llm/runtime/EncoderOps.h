#pragma once

// Operations of transformer encoders (the speech model's audio tower) over
// rows of 32-bit floats: layer norm, the exact GELU, a 3 × 3 stride-2
// convolution by im2col and GEMM, and full (unmasked) multi-head attention
// inside windows of consecutive rows.

#include <cstdint>
#include <span>

#include "llm/runtime/ComputePool.h"

namespace brevanto::llm {

// Each of `rows` rows of `width` values: (x − mean) / √(var + eps) · scale + bias.
void layerNorm(float* x, std::int64_t rows, std::int64_t width, const float* scale, const float* bias, float eps,
               ComputePool* pool);

// x · ½ · (1 + erf(x / √2)), in place.
void gelu(float* x, std::int64_t count, ComputePool* pool);

// One image [height, width, inChannels] (channels last) through a 3 × 3
// convolution with stride 2 and padding 1: out [⌊(height − 1) / 2⌋ + 1,
// ⌊(width − 1) / 2⌋ + 1, outChannels]. The weight is [outChannels, 3, 3,
// inChannels]. Single-threaded: callers run one image per pool task.
void conv2d3x3Stride2(const float* image, std::int64_t height, std::int64_t width, std::int64_t inChannels,
                      const float* weight, const float* bias, std::int64_t outChannels, float* out);
// The same for the output positions [first, first + count) (row-major over
// the output's height and width) only, written to `out` from position 0.
void conv2d3x3Stride2Positions(const float* image, std::int64_t height, std::int64_t width, std::int64_t inChannels,
                               const float* weight, const float* bias, std::int64_t outChannels, std::int64_t first,
                               std::int64_t count, float* out);

// The output extent of one axis of that convolution.
constexpr std::int64_t conv3x3Stride2Extent(std::int64_t extent) { return extent <= 0 ? 0 : (extent - 1) / 2 + 1; }

// softmax(q · kᵀ · scale) · v for every head inside each window of rows;
// q, k and v are [rows, heads · headDim] and so is out. No row sees a row of
// another window. `windows` lists the windows' row counts in order and must
// cover the rows.
void windowedAttention(const float* q, const float* k, const float* v, std::int64_t heads, std::int64_t headDim,
                       std::span<const std::int64_t> windows, float scale, float* out, ComputePool* pool);

}  // namespace brevanto::llm
