#pragma once

// The speech model's config.json: the audio encoder, the text decoder, the
// special token ids and the weight quantisation. Every key is optional (a
// missing key or null takes the default), but a key present with a value of
// another type makes the document unreadable. The sections may stand at the
// top level or inside "thinker_config".

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/runtime/ModelConfig.h"

namespace brevanto::llm {

class SpeechConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One free-form JSON value, kept as read ("rope_scaling").
struct StringAnyCodable {
  using Array = std::vector<StringAnyCodable>;
  using Dictionary = std::map<std::string, StringAnyCodable>;
  enum class Case { boolean, integer, real, string, array, dictionary, null };

  std::variant<bool, std::int64_t, double, std::string, Array, Dictionary, std::monostate> value = std::monostate{};

  Case kind() const noexcept { return static_cast<Case>(value.index()); }
  bool operator==(const StringAnyCodable&) const = default;
};

struct Qwen3AudioEncoderConfig {
  std::int64_t numMelBins = 128;
  std::int64_t encoderLayers = 24;
  std::int64_t encoderAttentionHeads = 16;
  std::int64_t encoderFfnDim = 4096;
  std::int64_t dModel = 1024;
  float dropout = 0.0f;
  float attentionDropout = 0.0f;
  std::string activationFunction = "gelu";
  float activationDropout = 0.0f;
  bool scaleEmbedding = false;
  std::int64_t maxSourcePositions = 1500;
  std::int64_t nWindow = 50;
  std::int64_t outputDim = 2048;
  std::int64_t nWindowInfer = 800;
  std::int64_t convChunksize = 500;
  std::int64_t downsampleHiddenSize = 480;

  bool operator==(const Qwen3AudioEncoderConfig&) const = default;
};

struct Qwen3TextConfig {
  std::string modelType = "qwen3";
  std::int64_t vocabSize = 151936;
  std::int64_t hiddenSize = 1024;
  std::int64_t intermediateSize = 3072;
  std::int64_t numHiddenLayers = 28;
  std::int64_t numAttentionHeads = 16;
  std::int64_t numKeyValueHeads = 8;
  std::int64_t headDim = 128;
  std::string hiddenAct = "silu";
  std::int64_t maxPositionEmbeddings = 65536;
  float rmsNormEps = 1e-6f;
  bool useCache = true;
  bool tieWordEmbeddings = true;
  float ropeTheta = 1000000.0f;
  std::optional<std::map<std::string, StringAnyCodable>> ropeScaling;
  bool attentionBias = false;
  float attentionDropout = 0.0f;

  bool operator==(const Qwen3TextConfig&) const = default;
};

struct Qwen3ASRConfig {
  Qwen3AudioEncoderConfig audioConfig;
  Qwen3TextConfig textConfig;
  std::string modelType = "qwen3_asr";
  std::optional<std::string> modelRepo;
  std::int64_t audioTokenId = 151676;
  std::int64_t audioStartTokenId = 151669;
  std::int64_t audioEndTokenId = 151670;
  std::vector<std::string> supportLanguages;
  std::optional<QuantizationSettings> perLayerQuantization;
  std::optional<std::int64_t> timestampTokenId;
  std::optional<float> timestampSegmentTime;
  std::optional<std::int64_t> classifyNum;

  bool isForcedAligner() const { return modelType == "qwen3_forced_aligner" || classifyNum.has_value(); }

  // Throws SpeechConfigError for a document that is not a JSON object or
  // holds a key of the wrong type.
  static Qwen3ASRConfig parse(std::string_view json);
  // parse() of the file; an unreadable file is a SpeechConfigError too.
  static Qwen3ASRConfig load(const std::filesystem::path& path);
  // One flat object; "thinker_config" and the quantisation are not written.
  std::string toJSON() const;
};

}  // namespace brevanto::llm
