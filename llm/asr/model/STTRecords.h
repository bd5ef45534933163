#pragma once

// The records of speech generation: its parameters, its result with the
// summary text, the streaming statistics and the error of the interface.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto::llm {

struct STTGenerateParameters {
  std::int64_t maxTokens = 8192;
  float temperature = 0.0f;
  float topP = 0.95f;
  std::int64_t topK = 0;
  bool verbose = false;
  std::optional<std::string> language;
  float chunkDuration = 1200.0f;
  float minChunkDuration = 1.0f;
  float repetitionPenalty = 1.0f;
  std::int64_t repetitionContextSize = 32;
  std::optional<std::int64_t> kvBits;
  std::int64_t kvGroupSize = 64;
  std::int64_t quantizedKVStart = 0;
};

// One decoded piece: "text", "start", "end" and, when known, "language".
struct STTSegment {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> language;
  bool operator==(const STTSegment&) const = default;
};

struct STTOutput {
  std::string text;
  std::optional<std::vector<STTSegment>> segments;
  std::optional<std::string> language;
  std::int64_t promptTokens = 0;
  std::int64_t generationTokens = 0;
  std::int64_t totalTokens = 0;
  double promptTps = 0.0;
  double generationTps = 0.0;
  double totalTime = 0.0;
  double peakMemoryUsage = 0.0;  // gigabytes

  // "STTOutput:\n  text: …" with one line per field, the last without a
  // line feed.
  std::string description() const;
};

struct STTGenerationInfo {
  std::int64_t promptTokenCount = 0;
  std::int64_t generationTokenCount = 0;
  double prefillTime = 0.0;
  double generateTime = 0.0;
  double tokensPerSecond = 0.0;
  double peakMemoryUsage = 0.0;

  std::string summary() const;
};

class STTError : public std::runtime_error {
 public:
  enum class Kind { modelNotInitialized, generationFailed, invalidInput, audioProcessingFailed };
  STTError(Kind kind, std::string message);
  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// The process's peak resident memory in gigabytes (stands in for the peak
// memory of the array framework's device).
double peakMemoryGigabytes();

}  // namespace brevanto::llm
