/*
 * Turns audio samples into features, encodes them into rows as wide as the text model, and writes
 * those rows over the placeholder embeddings of a prompt before the decoder runs. Preprocessing
 * touches only the configuration, so it comes first and yields the placeholder count needed to
 * build the prompt. The forward pass then embeds the ids, merges the audio rows and returns
 * logits. Encoding borrows the text model's thread pool, so the tower has no pool of its own here.
 */
#include "llm/asr/model/Qwen3ASRModel.h"

#include <algorithm>
#include <stdexcept>

#include "llm/asr/model/LogMel.h"

namespace brevanto::llm {

Qwen3ASRModel::Qwen3ASRModel(Qwen3ASRConfig config, std::unique_ptr<Qwen3ASRAudioEncoder> audioTower,
                             std::unique_ptr<TextModel> text, std::shared_ptr<const Tokenizer> tokenizer)
    : config_(std::move(config)),
      audioTower_(std::move(audioTower)),
      text_(std::move(text)),
      tokenizer_(std::move(tokenizer)) {
  // The checks read the members because the parameters have already been moved from.
  if (!audioTower_ || !text_ || !tokenizer_) throw std::invalid_argument("a speech model needs all of its parts");
  // The merge copies rows of hiddenSize floats out of the tower's output, so a difference in width
  // would misalign every row.
  if (audioTower_->config().outputDim != text_->config().hiddenSize) {
    throw std::invalid_argument("the audio tower's width differs from the text model's");
  }
}

Qwen3ASRModel::AudioInput Qwen3ASRModel::preprocessAudio(std::span<const float> samples) const {
  return preprocessFeatures(computeMelSpectrogram(samples, sampleRate, 400, 160, config_.audioConfig.numMelBins,
                                                  MelScale::slaney, /*hannPeriodic=*/true));
}

Qwen3ASRModel::AudioInput Qwen3ASRModel::preprocessFeatures(const FloatArray& timeFirst) const {
  const std::int64_t mel = config_.audioConfig.numMelBins;
  if (timeFirst.shape().size() != 2 || timeFirst.dim(1) != mel) {
    throw std::invalid_argument("features must be [frames, " + std::to_string(mel) + "]");
  }
  AudioInput input;
  input.frames = timeFirst.dim(0);
  input.features = FloatArray({1, mel, input.frames});
  // Transposes from frame-major to bin-major order. With 80 bins and 100 frames, bin 3 of frame 2
  // moves from index 2 * 80 + 3 = 163 to 3 * 100 + 2 = 302.
  for (std::int64_t t = 0; t < input.frames; ++t) {
    for (std::int64_t m = 0; m < mel; ++m) input.features.data()[m * input.frames + t] = timeFirst.data()[t * mel + m];
  }
  input.audioTokens = getFeatExtractOutputLength(input.frames);
  return input;
}

FloatArray Qwen3ASRModel::getAudioFeatures(const AudioInput& input) {
  const std::int64_t valid[] = {input.frames};
  return audioTower_->encode(input.features, valid, text_->pool());
}

std::vector<float> Qwen3ASRModel::mergeAudioFeatures(std::vector<float> inputsEmbeds, const FloatArray& audioFeatures,
                                                     std::span<const std::int32_t> inputIds) const {
  const std::int64_t d = text_->config().hiddenSize;
  const auto positions = static_cast<std::int64_t>(inputIds.size());
  if (static_cast<std::int64_t>(inputsEmbeds.size()) != positions * d) {
    throw std::invalid_argument("mergeAudioFeatures: one embedding row per id");
  }
  // An empty shape counts as zero rows, which skips the width check and returns the embeddings
  // unchanged below.
  const std::int64_t audioRows = audioFeatures.shape().empty() ? 0 : audioFeatures.dim(0);
  if (audioRows > 0 && (audioFeatures.shape().size() != 2 || audioFeatures.dim(1) != d)) {
    throw std::invalid_argument("mergeAudioFeatures: audio rows must be as wide as the text model");
  }
  const auto audioId = static_cast<std::int32_t>(config_.audioTokenId);
  const auto first = std::find(inputIds.begin(), inputIds.end(), audioId);
  // This counts placeholders in the whole prompt, so they must stand together for the copy to land
  // on them alone.
  const auto count = std::count(inputIds.begin(), inputIds.end(), audioId);
  if (count < 1 || audioRows == 0 || first == inputIds.end()) return inputsEmbeds;
  const auto start = static_cast<std::int64_t>(first - inputIds.begin());
  // With placeholders at positions 3 to 6 and three audio rows, n is 3 and positions 3 to 5 are
  // overwritten.
  const std::int64_t n = std::min<std::int64_t>(audioRows, count);
  // The rows replace a contiguous run from the first placeholder on.
  const std::int64_t end = std::min(start + n, positions);
  std::copy(audioFeatures.data(), audioFeatures.data() + (end - start) * d, inputsEmbeds.begin() + start * d);
  return inputsEmbeds;
}

FloatArray Qwen3ASRModel::forward(std::span<const std::int32_t> inputIds, const AudioInput* audio, ModelCache& cache) {
  std::vector<float> embeddings = text_->embed(inputIds);
  // The offset test also guards the encoder, so passing the audio again with a filled cache costs
  // no second encoding.
  if (audio && cache.offset() == 0) embeddings = mergeAudioFeatures(std::move(embeddings), getAudioFeatures(*audio), inputIds);
  const auto positions = static_cast<std::int64_t>(inputIds.size());
  FloatArray hidden = text_->forwardHiddenFromEmbeddings(std::move(embeddings), 1, positions, cache);
  return text_->logits(hidden.data(), positions);
}

}  // namespace brevanto::llm
