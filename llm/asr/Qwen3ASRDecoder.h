#pragma once

// The speech decoder over a model folder: loads the speech model on its
// first decode, decodes greedily with the caller's budget and penalty, and
// lets the model go on unload(); the next decode loads it again.

#include <filesystem>
#include <memory>
#include <mutex>

#include "llm/asr/VoiceDecoder.h"
#include "llm/asr/model/Qwen3ASRModel.h"

namespace brevanto::llm {

class Qwen3ASRDecoder final : public VoiceDecoder {
 public:
  explicit Qwen3ASRDecoder(std::filesystem::path directory, SpeechLoadOptions options = {});

  std::string decode(std::span<const float> samples, const std::string& context, std::int64_t maxTokens,
                     float repetitionPenalty, std::stop_token stop) override;
  void unload() override;

  const std::filesystem::path& directory() const noexcept { return directory_; }
  bool isLoaded() const;

 private:
  // Under mutex_.
  Qwen3ASRModel& loadIfNeeded();

  const std::filesystem::path directory_;
  const SpeechLoadOptions options_;
  mutable std::mutex mutex_;  // one decode or unload at a time
  std::unique_ptr<Qwen3ASRModel> model_;
};

}  // namespace brevanto::llm
