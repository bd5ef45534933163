#pragma once

// The speech model's audio tower: log-mel features in one-second chunks of
// 100 frames through three 3 × 3 stride-2 convolutions (13 positions a
// chunk, sinusoidal positions restarting in every chunk), a pre-norm
// transformer whose attention stays inside windows of up to 8 consecutive
// chunks of one input, and a two-layer projection to the text model's
// width. Weights are dense floats under "audio_tower.".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "llm/asr/model/Qwen3ASRConfig.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/StoredLinear.h"
#include "llm/runtime/Tensor.h"
#include "llm/runtime/WeightStore.h"

namespace brevanto::llm {

// Embeddings from L feature frames: 13 per full chunk of 100, and
// h(h(h(r))) for a partial chunk of r frames, h(x) = ⌊(x − 1) / 2⌋ + 1.
std::int64_t getFeatExtractOutputLength(std::int64_t frames);
std::vector<std::int64_t> getFeatExtractOutputLengths(std::span<const std::int64_t> frames);

// The attention windows' lengths in embeddings: up to chunksPerWindow
// consecutive chunks of one input each, empty windows left out.
std::vector<std::int64_t> computeChunkedEncoderWindowLengths(std::span<const std::int64_t> chunkFeatureLengthsAfterCnn,
                                                             std::span<const std::int64_t> chunkCountsPerInput,
                                                             std::int64_t chunksPerWindow);

// [length, channels]: row p is sin(p · inv) then cos(p · inv), inv[i] =
// exp(−i · ln(maxTimescale) / (channels / 2 − 1)).
FloatArray sinusoidalPositions(std::int64_t length, std::int64_t channels, float maxTimescale);

class Qwen3ASRAudioEncoder {
 public:
  static constexpr const char* prefix = "audio_tower.";
  static constexpr std::int64_t framesPerChunk = 100;

  // Takes every "audio_tower." tensor of the configuration from `store`.
  Qwen3ASRAudioEncoder(const Qwen3AudioEncoderConfig& config, WeightStore& store);
  // The names and shapes of its parameters, for verifying a folder.
  static std::vector<std::pair<std::string, Shape>> parameterShapes(const Qwen3AudioEncoderConfig& config);
  // The mel axis after the three convolutions (16 for 128 bins).
  static std::int64_t reducedMelBins(std::int64_t melBins);

  const Qwen3AudioEncoderConfig& config() const noexcept { return config_; }
  // Bytes of the weights it holds (its linear layers stay in their stored type).
  std::int64_t weightBytes() const noexcept;

  // features: [inputs, numMelBins, frames]; validFrames: each input's frames
  // counted from the start. Returns [Σ outputLength(valid), outputDim]:
  // input 0's embeddings, then input 1's, and so on.
  FloatArray encode(const FloatArray& features, std::span<const std::int64_t> validFrames, ComputePool& pool) const;
  // Features of one recording, time first [frames, numMelBins].
  FloatArray encodeRecording(const FloatArray& timeFirstFeatures, ComputePool& pool) const;

 private:
  struct Conv {
    std::vector<float> weight;  // [out, 3, 3, in]
    std::vector<float> bias;
    std::int64_t in = 0;
  };
  struct Layer {
    StoredLinear q, k, v, out, fc1, fc2;
    std::vector<float> attentionNormScale, attentionNormBias, finalNormScale, finalNormBias;
  };

  // One chunk through the convolutions: [mel, width, 1] (channels last),
  // then each stage's output; its first `keep` rows go to `row` onwards.
  struct ChunkImage {
    std::vector<float> image, next;
    std::int64_t width = 0;
    std::int64_t keep = 0;
    std::int64_t row = 0;
  };
  void convolveBatch(std::vector<ChunkImage>& batch, float* hidden, ComputePool& pool) const;
  void runLayer(const Layer& layer, std::vector<float>& hidden, std::int64_t rows,
                std::span<const std::int64_t> windows, ComputePool& pool) const;

  Qwen3AudioEncoderConfig config_;
  Conv conv1_, conv2_, conv3_;
  std::vector<float> convOut_;  // [dModel, downsample · reduced mel bins]
  std::vector<Layer> layers_;
  std::vector<float> postNormScale_, postNormBias_;
  StoredLinear proj1_, proj2_;
  FloatArray positions_;
};

}  // namespace brevanto::llm
