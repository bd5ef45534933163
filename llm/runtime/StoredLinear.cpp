/*
 * Multiplies input rows by a weight matrix kept in the floating-point type it was stored in, and
 * adds an optional bias. The constructor checks the shapes and copies the weight into one of two
 * buffers, by type. Applying it cuts the output columns into tiles; 16-bit weights are widened one
 * tile at a time, so the full matrix never exists as floats, while float32 weights are used in
 * place. Tiles write separate columns of the result, which lets a pool run them in parallel.
 */
#include "llm/runtime/StoredLinear.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "llm/runtime/Half.h"
#include "llm/runtime/Kernels.h"

namespace brevanto::llm {

namespace {

// Output rows widened at once: a tile of 64 rows of 4096 inputs is a megabyte.
constexpr std::int64_t tileRows = 64;

}  // namespace

StoredLinear::StoredLinear(const TensorView& weight, std::int64_t rows, std::int64_t cols, std::vector<float> bias)
    : rows_(rows), cols_(cols), type_(weight.dtype), bias_(std::move(bias)) {
  if (weight.shape != Shape{rows, cols} || (!bias_.empty() && static_cast<std::int64_t>(bias_.size()) != rows)) {
    throw std::invalid_argument("linear weight of shape " + shapeText(weight.shape) + ", expected " +
                                shapeText({rows, cols}));
  }
  const auto count = static_cast<std::size_t>(rows * cols);
  if (type_ == DType::float32) {
    floats_.resize(count);
    std::memcpy(floats_.data(), weight.bytes.data(), count * sizeof(float));
  } else if (type_ == DType::bfloat16 || type_ == DType::float16) {
    halves_.resize(count);
    std::memcpy(halves_.data(), weight.bytes.data(), count * sizeof(std::uint16_t));
  } else {
    throw std::invalid_argument("linear weight of type " + std::string(dtypeName(type_)));
  }
}

// One of the two buffers is always empty, so the sum is the size of the one in use; the bias is
// not counted.
std::int64_t StoredLinear::weightBytes() const noexcept {
  return static_cast<std::int64_t>(floats_.size() * sizeof(float) + halves_.size() * sizeof(std::uint16_t));
}

void StoredLinear::apply(const float* x, std::int64_t m, float* y, ComputePool* pool) const {
  if (m <= 0 || rows_ == 0) return;
  pinBlasToOneThread();
  // Rounds up so the last tile may be short: 100 rows give 2 tiles, the second starting at row 64
  // with 36 rows.
  const std::int64_t tiles = (rows_ + tileRows - 1) / tileRows;
  auto run = [&](std::int64_t begin, std::int64_t end) {
    // Each thread keeps its own panel and reuses its memory across tiles and calls.
    thread_local std::vector<float> panel;
    for (std::int64_t tile = begin; tile < end; ++tile) {
      const std::int64_t first = tile * tileRows;
      const std::int64_t count = std::min(tileRows, rows_ - first);
      const float* weights = nullptr;
      if (type_ == DType::float32) {
        weights = floats_.data() + first * cols_;
      } else {
        panel.resize(static_cast<std::size_t>(count * cols_));
        const std::uint16_t* source = halves_.data() + first * cols_;
        const bool brain = type_ == DType::bfloat16;
        for (std::size_t i = 0; i < panel.size(); ++i) {
          panel[i] = brain ? bfloat16ToFloat(source[i]) : float16ToFloat(source[i]);
        }
        weights = panel.data();
      }
      // Computes x · weightsᵀ for this tile, [m, cols] by [cols, count]. The output stride is the
      // full rows_, so the block lands in columns first onwards of every output row. A beta of
      // zero means y's old contents do not matter.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(count),
                  static_cast<int>(cols_), 1.0f, x, static_cast<int>(cols_), weights, static_cast<int>(cols_), 0.0f,
                  y + first, static_cast<int>(rows_));
      if (!bias_.empty()) {
        for (std::int64_t r = 0; r < m; ++r) {
          float* row = y + r * rows_ + first;
          for (std::int64_t j = 0; j < count; ++j) row[j] += bias_[static_cast<std::size_t>(first + j)];
        }
      }
    }
  };
  if (pool) {
    pool->parallelFor(tiles, 1, run);
  } else {
    run(0, tiles);
  }
}

}  // namespace brevanto::llm
