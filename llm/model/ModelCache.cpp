/*
 * Copies and re-indexes the state carried between passes along its batch axis. A ModelCache starts
 * with one empty LayerState per layer kind, and repeat() or take() swaps each layer for a copy
 * made by LayerState, which works on row vectors for attention and through RowBlock for linear
 * attention. Both leave the position offset as it is, since the copied rows have seen the same
 * number of positions.
 */
#include "llm/model/ModelCache.h"

#include <stdexcept>
#include <string>

namespace brevanto::llm {

namespace {

using Rows = std::vector<GrowingRow<float>>;

Rows repeatRows(const Rows& rows, std::int64_t times) {
  Rows out;
  out.reserve(rows.size() * static_cast<std::size_t>(times));
  for (const auto& row : rows) {
    for (std::int64_t i = 0; i < times; ++i) out.push_back(row);
  }
  return out;
}

Rows takeRows(const Rows& rows, std::span<const std::int64_t> indices) {
  Rows out;
  out.reserve(indices.size());
  for (std::int64_t index : indices) {
    if (index < 0 || index >= static_cast<std::int64_t>(rows.size())) {
      throw std::out_of_range("take: row " + std::to_string(index) + " of a batch of " + std::to_string(rows.size()));
    }
    out.push_back(rows[static_cast<std::size_t>(index)]);
  }
  return out;
}

}  // namespace

// Attention is measured by its keys and linear attention by its convolution rows, so a state with
// just values or just recurrent rows still counts as empty.
std::int64_t LayerState::batch() const noexcept {
  return kind == LayerKind::fullAttention ? static_cast<std::int64_t>(keys.size()) : conv.rows();
}

// Members that the layer's kind leaves empty stay empty, so no branch on the kind is needed here.
LayerState LayerState::repeated(std::int64_t times) const {
  if (times < 1) throw std::invalid_argument("repeat: times must be at least 1");
  LayerState out;
  out.kind = kind;
  out.keys = repeatRows(keys, times);
  out.values = repeatRows(values, times);
  out.conv = conv.repeated(times);
  out.recurrent = recurrent.repeated(times);
  return out;
}

LayerState LayerState::taken(std::span<const std::int64_t> indices) const {
  LayerState out;
  out.kind = kind;
  // The branch matters: any index into the other kind's empty members would throw.
  if (kind == LayerKind::fullAttention) {
    out.keys = takeRows(keys, indices);
    out.values = takeRows(values, indices);
  } else {
    out.conv = conv.taken(indices);
    out.recurrent = recurrent.taken(indices);
  }
  return out;
}

ModelCache::ModelCache(const std::vector<LayerKind>& kinds) {
  for (LayerKind kind : kinds) {
    LayerState state;
    state.kind = kind;
    layers_.push_back(std::move(state));
  }
}

std::int64_t ModelCache::batch() const noexcept {
  for (const auto& layer : layers_) {
    if (!layer.empty()) return layer.batch();
  }
  return 0;
}

// The kind must match because the forward pass picks its block by layer kind. The position offset
// is not touched.
void ModelCache::replaceState(std::size_t layer, LayerState state) {
  LayerState& target = layers_.at(layer);
  if (state.kind != target.kind) throw std::invalid_argument("replaceState: a state of another layer kind");
  target = std::move(state);
}

void ModelCache::repeat(std::int64_t times, ComputePool* pool) {
  if (!pool) {
    for (auto& layer : layers_) layer = layer.repeated(times);
    return;
  }
  // Checked up front, because LayerState::repeated would otherwise throw inside a pool task.
  if (times < 1) throw std::invalid_argument("repeat: times must be at least 1");
  pool->parallelFor(static_cast<std::int64_t>(layers_.size()), 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t l = begin; l < end; ++l) {
      auto& layer = layers_[static_cast<std::size_t>(l)];
      layer = layer.repeated(times);
    }
  });
}

// With rows a, b, c the indices 2, 0, 0 give c, a, a; the number of indices becomes the new batch
// size.
void ModelCache::take(std::span<const std::int64_t> indices, ComputePool* pool) {
  if (!pool) {
    for (auto& layer : layers_) layer = layer.taken(indices);
    return;
  }
  // The pool carries no exceptions: every index is checked before the copies.
  for (const auto& layer : layers_) {
    for (std::int64_t index : indices) {
      if (index < 0 || index >= layer.batch()) {
        throw std::out_of_range("take: row " + std::to_string(index) + " of a batch of " +
                                std::to_string(layer.batch()));
      }
    }
  }
  pool->parallelFor(static_cast<std::int64_t>(layers_.size()), 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t l = begin; l < end; ++l) {
      auto& layer = layers_[static_cast<std::size_t>(l)];
      layer = layer.taken(indices);
    }
  });
}

}  // namespace brevanto::llm
