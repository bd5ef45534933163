#pragma once

// The Qwen text models on the CPU: Qwen2 (dense attention with q/k/v
// biases), Qwen3 (per-head q/k norms) and Qwen3.5 (Gated DeltaNet layers
// interleaved with gated full attention and partial rotary embeddings), read
// from an MLX model folder (config.json and safetensors, affine-quantised or
// dense).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "llm/model/ModelCache.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/Linear.h"
#include "llm/runtime/ModelConfig.h"
#include "llm/runtime/Ops.h"
#include "llm/runtime/Tensor.h"
#include "llm/runtime/WeightStore.h"

namespace brevanto::llm {

// Token ids, rows × positions, row-major.
struct TokenBatch {
  std::int64_t rows = 0;
  std::int64_t positions = 0;
  std::vector<std::int32_t> ids;

  static TokenBatch single(std::vector<std::int32_t> ids);
};

struct LoadOptions {
  int threads = ComputePool::defaultThreadCount();
  KernelChoice kernel = KernelChoice::automatic;
  // The completed fraction of the weight bytes, from the loading thread.
  std::function<void(double)> progress;
};

class TextModel {
 public:
  static std::unique_ptr<TextModel> load(const std::filesystem::path& folder, const LoadOptions& options = {});
  // The text model of a configuration over weights a caller gathered (a
  // speech model's decoder); every tensor of `store` must find its place.
  static std::unique_ptr<TextModel> fromWeights(ModelConfig config, WeightStore& store,
                                                const LoadOptions& options = {});

  const ModelConfig& config() const noexcept { return config_; }
  ModelCache makeCache() const { return ModelCache(config_.layerKinds); }
  // Bytes of weight a decoding step reads (all layers and the head).
  std::int64_t weightBytesPerToken() const noexcept;
  ComputePool& pool() noexcept { return *pool_; }

  // Runs the positions through the model, appending them to the cache, and
  // returns logits [rows, positions, vocabulary].
  FloatArray forward(const TokenBatch& tokens, ModelCache& cache);
  // The same, returning the final normed hidden states [rows, positions,
  // hidden] without the head.
  FloatArray forwardHidden(const TokenBatch& tokens, ModelCache& cache);
  // The same from input embeddings [rows × positions × hidden] in place of
  // token ids (a prompt with other rows spliced in).
  FloatArray forwardHiddenFromEmbeddings(std::vector<float> embeddings, std::int64_t rows, std::int64_t positions,
                                         ModelCache& cache);
  // The embedding rows of token ids, [ids × hidden].
  std::vector<float> embed(std::span<const std::int32_t> ids) const;
  // Logits of the given hidden rows [n, hidden] → [n, vocabulary].
  FloatArray logits(const float* hidden, std::int64_t n);
  // log p(target | position) for each hidden row, streaming the head over
  // the vocabulary a few rows at a time so no full logit matrix is held.
  std::vector<float> targetLogProbabilities(const float* hidden, std::span<const std::int32_t> targets);

 private:
  struct Attention {
    Linear q, k, v, o;
    std::vector<float> qNorm, kNorm;
  };
  struct DeltaNet {
    Linear qkv, z, b, a, out;
    std::vector<float> conv;  // [kernel × convDim]: tap-major, so a tap runs over contiguous channels
    std::vector<float> aLog, dtBias, norm;
  };
  struct Layer {
    LayerKind kind = LayerKind::fullAttention;
    std::vector<float> inputNorm, postNorm;
    Attention attention;
    DeltaNet delta;
    Linear gate, up, down;
  };

  TextModel() = default;
  void checkCache(std::int64_t rows, const ModelCache& cache) const;
  FloatArray runLayers(std::vector<float> h, std::int64_t rows, std::int64_t positions, ModelCache& cache);
  // `turns`: the rotary turn of each of the pass's positions, shared by
  // every attention layer.
  void attentionBlock(const Layer& layer, LayerState& state, const float* x, std::int64_t rows, std::int64_t positions,
                      std::int64_t offset, std::span<const RotaryTurn> turns, float* out);
  void deltaNetBlock(const Layer& layer, LayerState& state, const float* x, std::int64_t rows,
                     std::int64_t positions, float* out);
  // `then`: the layers of the product that follows the block's last.
  void mlpBlock(const Layer& layer, const float* x, std::int64_t n, float* out, std::span<const Linear* const> then);
  const Linear& head() const noexcept { return config_.tiedEmbeddings ? embedding_ : lmHead_; }

  ModelConfig config_;
  KernelChoice kernel_ = KernelChoice::automatic;
  std::unique_ptr<ComputePool> pool_;
  Linear embedding_;
  Linear lmHead_;
  std::vector<float> finalNorm_;
  std::vector<Layer> layers_;
};

}  // namespace brevanto::llm
