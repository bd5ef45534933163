#pragma once

// The speech decoder interface the local transcriber holds, and its one
// error of its own.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace brevanto::llm {

// The model folder could not be loaded; the cause went to the model log.
class VoiceDecoderError : public std::runtime_error {
 public:
  enum class Kind { loadFailed };
  explicit VoiceDecoderError(Kind kind) : std::runtime_error("loadFailed"), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class VoiceDecoder {
 public:
  virtual ~VoiceDecoder() = default;
  // The trimmed transcript of 16 kHz mono samples (possibly empty). Any
  // thread; decodes run one at a time. A stop request ends the generation
  // early with what it has.
  virtual std::string decode(std::span<const float> samples, const std::string& context, std::int64_t maxTokens,
                             float repetitionPenalty, std::stop_token stop) = 0;
  // Drops the loaded model, after a decode in progress.
  virtual void unload() = 0;
};

}  // namespace brevanto::llm
