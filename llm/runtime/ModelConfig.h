#pragma once

// The parts of a model folder's config.json that the text models read. A
// vision-language checkpoint nests its text model under "text_config"; the
// quantisation block may override the settings per module.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::llm {

class ConfigError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,        // the file could not be read
    malformed,         // not JSON, or a field of the wrong JSON type
    missingField,      // a required field is absent
    badValue,          // a value outside what a model of this kind can have
    unsupportedModel,  // a model_type this runtime does not run
  };
  ConfigError(Kind kind, const std::string& message);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

enum class ModelArchitecture { qwen2, qwen3, qwen3_5 };
enum class LayerKind { fullAttention, linearAttention };

struct QuantizationSpec {
  int groupSize = 64;
  int bits = 4;
  bool operator==(const QuantizationSpec&) const = default;
};

// The quantisation block of a config document ("quantization", or
// "quantization_config"): the default settings and per-module ones keyed by
// module path (nothing for a module the block leaves dense).
struct QuantizationSettings {
  QuantizationSpec defaults;
  std::map<std::string, std::optional<QuantizationSpec>> overrides;

  std::optional<QuantizationSpec> specFor(const std::string& modulePath) const;
};

// The block of a whole config document, nothing when it has none; module
// paths are kept as written. Throws ConfigError for a malformed block.
std::optional<QuantizationSettings> readQuantizationSettings(std::string_view json);

struct ModelConfig {
  std::string modelType;  // of the text model
  ModelArchitecture architecture = ModelArchitecture::qwen2;
  std::int64_t hiddenSize = 0;
  std::int64_t intermediateSize = 0;
  std::int64_t layerCount = 0;
  std::int64_t headCount = 0;
  std::int64_t keyValueHeadCount = 0;
  std::int64_t headDim = 0;
  std::int64_t vocabularySize = 0;
  double rmsNormEps = 1e-6;
  double ropeTheta = 10000.0;
  std::int64_t rotaryDims = 0;  // leading dimensions of each head that rotate
  bool tiedEmbeddings = false;
  bool attentionBias = false;        // q/k/v projections carry biases
  bool queryKeyNorm = false;         // per-head RMS norm of q and k
  bool gatedAttentionOutput = false;  // the query projection also yields a sigmoid gate
  std::vector<LayerKind> layerKinds;

  // Gated DeltaNet layers.
  std::int64_t linearKeyHeadCount = 0;
  std::int64_t linearValueHeadCount = 0;
  std::int64_t linearKeyHeadDim = 0;
  std::int64_t linearValueHeadDim = 0;
  std::int64_t linearConvKernel = 0;

  // Default quantisation, and per-module settings keyed by module path
  // (nothing for a module the block leaves dense).
  std::optional<QuantizationSpec> quantization;
  std::map<std::string, std::optional<QuantizationSpec>> quantizationOverrides;
  std::vector<std::int64_t> endTokenIds;

  static ModelConfig parse(std::string_view json);
  static ModelConfig load(const std::filesystem::path& path);

  // parse() without its net for errors of the JSON library.
  static ModelConfig parseChecked(std::string_view json);

  // The settings for a module path; an override wins over the default.
  std::optional<QuantizationSpec> quantizationFor(const std::string& modulePath) const;
};

}  // namespace brevanto::llm
