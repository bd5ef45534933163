#pragma once

// A linear layer (or an embedding table) whose weight is either MLX-quantised
// or dense floats, with an optional bias.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "llm/runtime/Kernels.h"
#include "llm/runtime/QuantizedMatrix.h"

namespace brevanto::llm {

class Linear {
 public:
  Linear() = default;
  static Linear fromQuantized(QuantizedMatrix weight, std::vector<float> bias = {});
  static Linear fromDense(std::vector<float> weight, std::int64_t rows, std::int64_t cols,
                          std::vector<float> bias = {});

  std::int64_t outFeatures() const noexcept { return rows_; }
  std::int64_t inFeatures() const noexcept { return cols_; }
  bool isQuantized() const noexcept { return quantized_.has_value(); }
  const QuantizedMatrix* quantized() const noexcept { return quantized_ ? &*quantized_ : nullptr; }
  // Bytes of weight read per full application (what bounds decoding).
  std::int64_t weightBytes() const noexcept;

  // y[m × out] = x[m × in] · Wᵀ + bias.
  void apply(const float* x, std::int64_t m, float* y, ComputePool* pool,
             KernelChoice kernel = KernelChoice::automatic) const;
  // y_j = x · W_jᵀ + bias_j for layers that read the same input, as one job
  // on the pool where their weights allow (see quantizedMatmulSharedInput).
  static void applyShared(std::span<const Linear* const> layers, const float* x, std::int64_t m,
                          std::span<float* const> ys, ComputePool* pool, KernelChoice kernel = KernelChoice::automatic);
  // Row r of the weight as floats: an embedding lookup.
  void row(std::int64_t r, float* out) const;

 private:
  void addBias(float* y, std::int64_t m) const;

  std::int64_t rows_ = 0;
  std::int64_t cols_ = 0;
  std::optional<QuantizedMatrix> quantized_;
  std::vector<float> dense_;
  std::vector<float> bias_;
};

}  // namespace brevanto::llm
