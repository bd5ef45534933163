#pragma once

// A dense linear layer whose weight stays in the type it was stored in
// (float32, bfloat16 or float16) and is widened to floats a tile at a time
// as it multiplies: a bfloat16 tower takes half the memory of its floats.

#include <cstdint>
#include <vector>

#include "llm/runtime/ComputePool.h"
#include "llm/runtime/Tensor.h"

namespace brevanto::llm {

class StoredLinear {
 public:
  StoredLinear() = default;
  // A copy of `weight` [rows, cols]; throws std::invalid_argument for
  // another shape or a type that is not a float type.
  StoredLinear(const TensorView& weight, std::int64_t rows, std::int64_t cols, std::vector<float> bias = {});

  std::int64_t outFeatures() const noexcept { return rows_; }
  std::int64_t inFeatures() const noexcept { return cols_; }
  std::int64_t weightBytes() const noexcept;

  // y[m × out] = x[m × in] · Wᵀ + bias.
  void apply(const float* x, std::int64_t m, float* y, ComputePool* pool) const;

 private:
  std::int64_t rows_ = 0;
  std::int64_t cols_ = 0;
  DType type_ = DType::float32;
  std::vector<float> floats_;          // float32 weights
  std::vector<std::uint16_t> halves_;  // bfloat16 or float16 weights
  std::vector<float> bias_;
};

}  // namespace brevanto::llm
