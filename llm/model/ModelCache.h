#pragma once

// The per-layer state a text model carries between forward passes: keys and
// values of the attention layers, the convolution tail and recurrent state
// of the Gated DeltaNet layers. Every row of the batch has its own state;
// all rows share one position offset. States can be read, replaced,
// repeated and re-indexed along the batch axis.

#include <cstdint>
#include <span>
#include <vector>

#include "llm/model/RowBlock.h"
#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/ModelConfig.h"

namespace brevanto::llm {

struct LayerState {
  LayerKind kind = LayerKind::fullAttention;
  // Attention: per row, [positions × keyValueHeads · headDim].
  std::vector<GrowingRow<float>> keys;
  std::vector<GrowingRow<float>> values;
  // Linear attention: per row, the last kernel − 1 convolution inputs
  // [kernel − 1 × convDim] and the state [valueHeads × valueDim × keyDim].
  RowBlock conv;
  RowBlock recurrent;

  std::int64_t batch() const noexcept;
  bool empty() const noexcept { return batch() == 0; }
  // Each row repeated `times` times in place (a b → a a b b), as repeating
  // an array along axis 0.
  LayerState repeated(std::int64_t times) const;
  // The rows at `indices`, in that order (an index may repeat).
  LayerState taken(std::span<const std::int64_t> indices) const;
};

class ModelCache {
 public:
  ModelCache() = default;
  explicit ModelCache(const std::vector<LayerKind>& kinds);

  std::int64_t offset() const noexcept { return offset_; }
  std::int64_t batch() const noexcept;
  std::size_t layerCount() const noexcept { return layers_.size(); }
  const LayerState& state(std::size_t layer) const { return layers_.at(layer); }
  // Replaces one layer's state. Layers may disagree on the batch while
  // they are replaced one by one; the next forward pass checks them.
  void replaceState(std::size_t layer, LayerState state);
  // With a pool the layers are copied in parallel: the recurrent states of
  // a batch run to hundreds of megabytes, and fresh pages are slow to fault in.
  void repeat(std::int64_t times, ComputePool* pool = nullptr);
  void take(std::span<const std::int64_t> indices, ComputePool* pool = nullptr);

  // Used by the model's forward pass.
  LayerState& mutableState(std::size_t layer) { return layers_.at(layer); }
  void advance(std::int64_t positions) { offset_ += positions; }

 private:
  std::vector<LayerState> layers_;
  std::int64_t offset_ = 0;
};

}  // namespace brevanto::llm
