/*
 * Runs speech decodes on a model that is loaded on demand, with one mutex held across loading,
 * generating and unloading. While decode() runs, other decodes, unload() and isLoaded() wait, so
 * the model reference it uses cannot be freed under it.
 */
#include "llm/asr/Qwen3ASRDecoder.h"

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::llm {

Qwen3ASRDecoder::Qwen3ASRDecoder(std::filesystem::path directory, SpeechLoadOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

bool Qwen3ASRDecoder::isLoaded() const {
  const std::lock_guard lock(mutex_);
  return model_ != nullptr;
}

// The caller already holds mutex_, which is not recursive, so locking here again would deadlock. A
// failed load leaves model_ null, so the next decode tries the folder again.
Qwen3ASRModel& Qwen3ASRDecoder::loadIfNeeded() {
  if (model_) return *model_;
  try {
    model_ = Qwen3ASRModel::fromModelDirectory(directory_, options_);
  } catch (const std::exception& error) {
    BrevantoLog::model().error("asr load failed error=%{public}s", error.what());
    throw VoiceDecoderError(VoiceDecoderError::Kind::loadFailed);
  }
  return *model_;
}

std::string Qwen3ASRDecoder::decode(std::span<const float> samples, const std::string& context,
                                    std::int64_t maxTokens, float repetitionPenalty, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  Qwen3ASRModel& model = loadIfNeeded();
  const STTOutput output =
      model.generate(samples, maxTokens, 0.0f, context, std::nullopt, 1200.0f, 1.0f, repetitionPenalty, 32, stop);
  BrevantoLog::model().notice("asr decode tokens=%ld ceiling=%ld", static_cast<long>(output.generationTokens),
                              static_cast<long>(maxTokens));
  return output.text;
}

void Qwen3ASRDecoder::unload() {
  const std::lock_guard lock(mutex_);
  model_.reset();
}

}  // namespace brevanto::llm
