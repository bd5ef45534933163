/*
 * Holds a layer's weights either quantized or as dense floats, with an optional bias, and applies
 * them to m input rows. The factories check the shapes and fill one of the two stores; whether
 * quantized_ is set then picks the path for products, row reads and size. Products are written to
 * the output first, and addBias adds to them in place.
 */
#include "llm/runtime/Linear.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brevanto::llm {

Linear Linear::fromQuantized(QuantizedMatrix weight, std::vector<float> bias) {
  Linear layer;
  // The shape is read here because weight is moved from below.
  layer.rows_ = weight.rows;
  layer.cols_ = weight.cols;
  // An empty bias means the layer has none; otherwise it needs one value per output.
  if (!bias.empty() && static_cast<std::int64_t>(bias.size()) != weight.rows) {
    throw std::invalid_argument("bias length does not match the layer's outputs");
  }
  layer.quantized_ = std::move(weight);
  layer.bias_ = std::move(bias);
  return layer;
}

Linear Linear::fromDense(std::vector<float> weight, std::int64_t rows, std::int64_t cols, std::vector<float> bias) {
  if (static_cast<std::int64_t>(weight.size()) != rows * cols) {
    throw std::invalid_argument("dense weight does not fill its shape");
  }
  if (!bias.empty() && static_cast<std::int64_t>(bias.size()) != rows) {
    throw std::invalid_argument("bias length does not match the layer's outputs");
  }
  Linear layer;
  layer.rows_ = rows;
  layer.cols_ = cols;
  layer.dense_ = std::move(weight);
  layer.bias_ = std::move(bias);
  return layer;
}

std::int64_t Linear::weightBytes() const noexcept {
  // Floats count four bytes each: a dense 2 × 3 layer with a bias takes 24 + 8 = 32.
  const auto biasBytes = static_cast<std::int64_t>(bias_.size()) * 4;
  if (quantized_) return quantized_->packedBytes() + quantized_->groupBytes() + biasBytes;
  return static_cast<std::int64_t>(dense_.size()) * 4 + biasBytes;
}

void Linear::apply(const float* x, std::int64_t m, float* y, ComputePool* pool, KernelChoice kernel) const {
  if (quantized_) {
    quantizedMatmul(*quantized_, x, m, y, pool, kernel);
  } else {
    denseMatmul(dense_.data(), rows_, cols_, x, m, y, pool);
  }
  addBias(y, m);
}

void Linear::addBias(float* y, std::int64_t m) const {
  if (bias_.empty()) return;
  for (std::int64_t i = 0; i < m; ++i) {
    float* out = y + i * rows_;
    for (std::int64_t r = 0; r < rows_; ++r) out[r] += bias_[static_cast<std::size_t>(r)];
  }
}

void Linear::applyShared(std::span<const Linear* const> layers, const float* x, std::int64_t m,
                         std::span<float* const> ys, ComputePool* pool, KernelChoice kernel) {
  if (layers.size() != ys.size()) throw std::invalid_argument("one output per layer");
  // A single dense layer sends the whole set through apply one by one, since the shared product
  // takes only quantized matrices.
  const bool allQuantized = std::all_of(layers.begin(), layers.end(), [](const Linear* l) { return l->isQuantized(); });
  if (!allQuantized) {
    for (std::size_t j = 0; j < layers.size(); ++j) layers[j]->apply(x, m, ys[j], pool, kernel);
    return;
  }
  std::vector<const QuantizedMatrix*> weights;
  for (const Linear* l : layers) weights.push_back(l->quantized());
  quantizedMatmulSharedInput(weights, x, m, ys, pool, kernel);
  // The matrices were passed without their layers' biases, so each is added here, after the
  // product.
  for (std::size_t j = 0; j < layers.size(); ++j) layers[j]->addBias(ys[j], m);
}

// Writes cols_ floats of weights to out, dequantized if need be; the bias is not included.
void Linear::row(std::int64_t r, float* out) const {
  if (r < 0 || r >= rows_) throw std::out_of_range("row " + std::to_string(r) + " outside the table");
  if (quantized_) {
    quantized_->dequantizeRow(r, out);
  } else {
    std::memcpy(out, dense_.data() + r * cols_, static_cast<std::size_t>(cols_) * sizeof(float));
  }
}

}  // namespace brevanto::llm
