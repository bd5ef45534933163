#pragma once

// The speech model: the audio tower in front of the Qwen3 text decoder of
// the runtime (one decoder for text and speech). The tower's embeddings take
// the place of the prompt's audio placeholder tokens; loading a model folder
// (Qwen3ASRLoader.cpp) and the prompt and greedy generation
// (Qwen3ASRGeneration.cpp) are its other halves.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "llm/asr/model/AudioEncoder.h"
#include "llm/asr/model/Qwen3ASRConfig.h"
#include "llm/asr/model/STTRecords.h"
#include "llm/model/TextModel.h"
#include "llm/runtime/Tensor.h"
#include "llm/tokenizer/Tokenizer.h"

namespace brevanto::llm {

// A load that fails for a reason of the folder's own (beyond the errors of
// the configuration, tokenizer and weight readers).
class SpeechModelLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SpeechLoadOptions {
  int threads = ComputePool::defaultThreadCount();
  KernelChoice kernel = KernelChoice::automatic;
  // Where a synthesised tokenizer.json goes when the model folder is not
  // ours to write (read-only, or a Hugging Face cache); empty: the user's
  // cache folder.
  std::filesystem::path tokenizerCacheDirectory;
};

// One decoded chunk.
struct SpeechChunkResult {
  std::string text;
  std::optional<std::string> language;
  std::int64_t promptTokens = 0;
  std::int64_t generationTokens = 0;
  // Where the time went, in seconds.
  double frontEndSeconds = 0.0;
  double encoderSeconds = 0.0;
  double prefillSeconds = 0.0;
  double decodeSeconds = 0.0;
};

class Qwen3ASRModel {
 public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int32_t endOfTextId = 151643;
  static constexpr std::int32_t endOfTurnId = 151645;

  Qwen3ASRModel(Qwen3ASRConfig config, std::unique_ptr<Qwen3ASRAudioEncoder> audioTower,
                std::unique_ptr<TextModel> text, std::shared_ptr<const Tokenizer> tokenizer);

  // Loading (Qwen3ASRLoader.cpp). Errors: SpeechConfigError,
  // SpeechModelLoadError, TokenizerError, SafeTensorsError, ModelLoadError.
  static std::unique_ptr<Qwen3ASRModel> fromModelDirectory(const std::filesystem::path& directory,
                                                           const SpeechLoadOptions& options = {});
  using WeightMap = std::map<std::string, TensorView>;
  // Strips "thinker.", drops a tied head's "lm_head.weight" and, for the
  // thinker layout only, turns 4-D convolution kernels from [out, in, kh,
  // kw] into [out, kh, kw, in].
  static WeightMap sanitize(WeightMap weights, bool skipLmHead);
  // The tokenizer.json text for a folder that has vocab.json and merges.txt
  // but no tokenizer.json; nothing otherwise.
  static std::optional<std::string> synthesizeTokenizerJSON(const std::filesystem::path& directory);

  const Qwen3ASRConfig& config() const noexcept { return config_; }
  const Qwen3ASRAudioEncoder& audioTower() const noexcept { return *audioTower_; }
  TextModel& textModel() noexcept { return *text_; }
  const Tokenizer& tokenizer() const noexcept { return *tokenizer_; }
  ModelCache makeCache() const { return text_->makeCache(); }

  // Features [1, numMelBins, frames] of 16 kHz samples, and the number of
  // audio placeholders the prompt carries for them.
  struct AudioInput {
    FloatArray features;
    std::int64_t frames = 0;
    std::int64_t audioTokens = 0;
  };
  AudioInput preprocessAudio(std::span<const float> samples) const;
  // The same for features already made, [frames, numMelBins].
  AudioInput preprocessFeatures(const FloatArray& timeFirstFeatures) const;
  // The tower's embeddings [audioTokens, hidden].
  FloatArray getAudioFeatures(const AudioInput& input);
  // Embeddings [positions × hidden] of a prompt with the audio rows in place
  // of the run of placeholders that starts at the first one: surplus
  // placeholders keep their embeddings, surplus audio rows are dropped.
  std::vector<float> mergeAudioFeatures(std::vector<float> inputsEmbeds, const FloatArray& audioFeatures,
                                        std::span<const std::int32_t> inputIds) const;
  // The whole model in one call, logits [positions, vocabulary]: the audio
  // is spliced in only at the start of a sequence (an empty cache).
  FloatArray forward(std::span<const std::int32_t> inputIds, const AudioInput* audio, ModelCache& cache);

  // Prompt and generation (Qwen3ASRGeneration.cpp).
  std::string buildPromptText(std::int64_t numAudioTokens, const std::string& context,
                              const std::optional<std::string>& language) const;
  std::vector<std::int32_t> buildPrompt(std::int64_t numAudioTokens, const std::string& context,
                                        const std::optional<std::string>& language) const;
  SpeechChunkResult generateSingleChunk(std::span<const float> audio, std::int64_t maxTokens, float temperature,
                                        const std::string& context, const std::optional<std::string>& language,
                                        float repetitionPenalty, std::int64_t repetitionContextSize,
                                        std::stop_token stop = {});
  STTOutput generate(std::span<const float> audio, std::int64_t maxTokens, float temperature,
                     const std::string& context, const std::optional<std::string>& language, float chunkDuration,
                     float minChunkDuration, float repetitionPenalty, std::int64_t repetitionContextSize,
                     std::stop_token stop = {});
  static STTGenerateParameters defaultGenerationParameters();
  STTOutput generate(std::span<const float> audio, const std::optional<STTGenerateParameters>& parameters = {},
                     std::stop_token stop = {});

  std::pair<std::optional<std::string>, std::string> parseGeneratedChunk(
      const std::string& raw, const std::optional<std::string>& forcedLanguage) const;
  static std::pair<std::optional<std::string>, std::string> extractLanguage(const std::string& raw);
  std::optional<std::string> normalizeLanguageName(const std::optional<std::string>& name) const;
  static std::optional<std::string> mergeLanguages(const std::vector<std::optional<std::string>>& names);

  // The prefill's slices of a prompt: every position but the last, at most
  // 2048 a slice (the last position runs alone).
  static std::vector<std::int64_t> prefillSlices(std::int64_t promptLength);
  // Each distinct id among the last max(contextSize, 1) tokens: a positive
  // logit divided by the penalty, any other multiplied by it.
  static void applyRepetitionPenalty(std::span<float> logits, std::span<const std::int32_t> tokens, float penalty,
                                     std::int64_t contextSize);
  // The slices the last generated piece's prefill ran.
  const std::vector<std::int64_t>& lastPrefillSlices() const noexcept { return lastPrefillSlices_; }

 private:
  Qwen3ASRConfig config_;
  std::unique_ptr<Qwen3ASRAudioEncoder> audioTower_;
  std::unique_ptr<TextModel> text_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::int64_t> lastPrefillSlices_;
};

}  // namespace brevanto::llm
