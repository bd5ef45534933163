/*
 * Turns the text of a model's config.json into a checked ModelConfig, throwing ConfigError rather
 * than handing back a partly filled result. Control runs from load, which reads the file, through
 * parse, which translates exceptions of the JSON library, to parseChecked, which does the reading.
 * Fields go through small helpers that treat an absent key and a null alike and refuse values
 * outside a given range. The quantisation block has one reader, shared with
 * readQuantizationSettings; the two callers differ only in how they rewrite module paths.
 * Afterwards a lookup by path tries the per-module entries before the default.
 */
#include "llm/runtime/ModelConfig.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

using Kind = ConfigError::Kind;
using Json = nlohmann::json;

ConfigError::ConfigError(Kind kind, const std::string& message)
    : std::runtime_error("config.json: " + message), kind_(kind) {}

namespace {

// The pointer refers into `object` and lives no longer than it. A key holding null counts as
// absent, so "head_dim": null takes the default instead of failing as a wrong type.
const Json* field(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Both bounds are inclusive. A number written as 3.0 is a float to the JSON library and is refused
// as malformed.
std::int64_t integerValue(const Json& value, const char* key, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) throw ConfigError(Kind::malformed, std::string(key) + " is not an integer");
  // An unsigned value above INT64_MAX would turn negative when converted. Capping it keeps it
  // large, so it fails the upper bound rather than the lower one.
  const std::int64_t number = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                                  ? INT64_MAX
                                  : value.get<std::int64_t>();
  if (number < low || number > high) {
    throw ConfigError(Kind::badValue, std::string(key) + " = " + std::to_string(number) + " is outside [" +
                                          std::to_string(low) + ", " + std::to_string(high) + "]");
  }
  return number;
}

std::int64_t requiredInt(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
  const Json* value = field(object, key);
  if (!value) throw ConfigError(Kind::missingField, std::string(key) + " is missing");
  return integerValue(*value, key, low, high);
}

// Only absence gives nullopt. A present but bad value still throws, so a caller's value_or default
// never hides it.
std::optional<std::int64_t> optionalInt(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  return integerValue(*value, key, low, high);
}

// Integers are accepted too, so a theta of 1000000 needs no decimal point.
std::optional<double> optionalNumber(const Json& object, const char* key, double low, double high) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) throw ConfigError(Kind::malformed, std::string(key) + " is not a number");
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < low || number > high) {
    throw ConfigError(Kind::badValue, std::string(key) + " is out of range");
  }
  return number;
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) throw ConfigError(Kind::malformed, std::string(key) + " is not true or false");
  return value->get<bool>();
}

// Reads both the default settings and a single module's; `where` only names the place in error
// messages.
QuantizationSpec quantizationSpec(const Json& object, const std::string& where) {
  QuantizationSpec spec;
  spec.groupSize = static_cast<int>(requiredInt(object, "group_size", 1, 1 << 16));
  spec.bits = static_cast<int>(requiredInt(object, "bits", 1, 32));
  if (spec.bits != 4 && spec.bits != 8) {
    throw ConfigError(Kind::badValue, where + ": only 4- and 8-bit quantisation is supported");
  }
  // A 32-bit word holds eight 4-bit or four 8-bit values. A group of 64 fills 8 or 16 words; a
  // group of 12 passes at 8 bits but not at 4, where it would end inside a word.
  const int perWord = 32 / spec.bits;
  if (spec.groupSize % perWord != 0) throw ConfigError(Kind::badValue, where + ": group_size does not fill whole words");
  // An absent mode is taken as affine.
  if (const Json* mode = field(object, "mode"); mode && (!mode->is_string() || mode->get<std::string>() != "affine")) {
    throw ConfigError(Kind::badValue, where + ": only affine quantisation is supported");
  }
  return spec;
}

// Module paths as the text model names them: "model.layers.0.mlp.up_proj".
std::string textModulePath(std::string path) {
  // Both spellings lead to the same name: "language_model.model.layers.0.mlp.up_proj" and
  // "model.language_model.layers.0.mlp.up_proj" become "model.layers.0.mlp.up_proj". The shorter
  // prefix below is simply dropped, which turns "language_model.lm_head" into "lm_head".
  for (const char* prefix : {"language_model.model.", "model.language_model."}) {
    if (path.rfind(prefix, 0) == 0) return "model." + path.substr(std::string(prefix).size());
  }
  if (path.rfind("language_model.", 0) == 0) return path.substr(std::string("language_model.").size());
  return path;
}

// Accepts one id or a list and appends to `out`. An absent key or an empty list leaves `out` as it
// was, which parseChecked uses to decide whether to look at the root.
void readEndTokens(const Json& object, std::vector<std::int64_t>& out) {
  const Json* value = field(object, "eos_token_id");
  if (!value) return;
  if (value->is_array()) {
    if (value->size() > 64) throw ConfigError(Kind::badValue, "eos_token_id lists too many ids");
    for (const auto& id : *value) out.push_back(integerValue(id, "eos_token_id", 0, INT32_MAX));
  } else {
    out.push_back(integerValue(*value, "eos_token_id", 0, INT32_MAX));
  }
}


// When both keys are present, "quantization" wins. The block must carry its own group_size and
// bits even if it also lists modules.
std::optional<QuantizationSettings> quantizationBlock(const Json& root, std::string (*modulePath)(std::string)) {
  const Json* quantization = field(root, "quantization");
  if (!quantization) quantization = field(root, "quantization_config");
  if (!quantization) return std::nullopt;
  if (!quantization->is_object()) throw ConfigError(Kind::malformed, "quantization is not an object");
  QuantizationSettings settings;
  settings.defaults = quantizationSpec(*quantization, "quantization");
  // Default settings and module entries share one object. Numbers and strings such as bits or mode
  // are passed over here, and so is a module set to true, which then gets the defaults.
  for (const auto& [key, value] : quantization->items()) {
    if (value.is_object()) {
      settings.overrides[modulePath(key)] = quantizationSpec(value, "quantization of " + key);
    } else if (value.is_boolean() && !value.get<bool>()) {
      // An entry holding nullopt is not the same as no entry: it marks the module as dense, where
      // a missing one would fall back to the defaults.
      settings.overrides[modulePath(key)] = std::nullopt;
    }
  }
  return settings;
}

std::string keptModulePath(std::string path) { return path; }

}  // namespace

// With 4-bit defaults and a module "a" set to false, "a" yields nullopt while an unlisted "b"
// yields the 4-bit settings.
std::optional<QuantizationSpec> QuantizationSettings::specFor(const std::string& modulePath) const {
  const auto it = overrides.find(modulePath);
  if (it != overrides.end()) return it->second;
  return defaults;
}

// Needs no model_type, so it also serves documents that ModelConfig::parse would refuse. The depth
// check works on the raw text, before a tree is built from it.
std::optional<QuantizationSettings> readQuantizationSettings(std::string_view json) {
  if (!platform::jsonNestingWithin(json)) throw ConfigError(Kind::malformed, "nests too deeply");
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  const Json root = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) throw ConfigError(Kind::malformed, "not a JSON object");
  try {
    return quantizationBlock(root, keptModulePath);
  } catch (const nlohmann::json::exception& error) {
    throw ConfigError(Kind::malformed, error.what());
  }
}

// A ConfigError is not a JSON library exception, so it passes through with its own kind.
ModelConfig ModelConfig::parse(std::string_view json) {
  try {
    return parseChecked(json);
  } catch (const nlohmann::json::exception& error) {
    throw ConfigError(Kind::malformed, error.what());
  }
}

ModelConfig ModelConfig::parseChecked(std::string_view json) {
  if (!platform::jsonNestingWithin(json)) throw ConfigError(Kind::malformed, "nests too deeply");
  const Json root = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) throw ConfigError(Kind::malformed, "not valid JSON");
  if (!root.is_object()) throw ConfigError(Kind::malformed, "not a JSON object");
  const Json* textConfig = field(root, "text_config");
  if (textConfig && !textConfig->is_object()) throw ConfigError(Kind::malformed, "text_config is not an object");
  // Without a text_config, `text` and `root` are the same object, and the fallbacks to the root
  // below change nothing.
  const Json& text = textConfig ? *textConfig : root;

  ModelConfig config;
  const Json* type = field(text, "model_type");
  if (!type) type = field(root, "model_type");
  if (!type) throw ConfigError(Kind::missingField, "model_type is missing");
  if (!type->is_string()) throw ConfigError(Kind::malformed, "model_type is not text");
  config.modelType = type->get<std::string>();
  // The type sets the architecture and its attention flags. Of these flags only attentionBias can
  // be changed later, by an explicit attention_bias.
  if (config.modelType == "qwen2") {
    config.architecture = ModelArchitecture::qwen2;
    config.attentionBias = true;
  } else if (config.modelType == "qwen3") {
    config.architecture = ModelArchitecture::qwen3;
    config.queryKeyNorm = true;
  } else if (config.modelType == "qwen3_5" || config.modelType == "qwen3_5_text") {
    config.architecture = ModelArchitecture::qwen3_5;
    config.queryKeyNorm = true;
    config.gatedAttentionOutput = true;
  } else {
    throw ConfigError(Kind::unsupportedModel, "model_type \"" + config.modelType + "\" is not supported");
  }

  // The upper bounds keep products of these sizes far inside 64 bits: the largest vocabulary times
  // the largest hidden size is 2^38.
  config.hiddenSize = requiredInt(text, "hidden_size", 1, 1 << 16);
  config.intermediateSize = requiredInt(text, "intermediate_size", 1, 1 << 18);
  config.layerCount = requiredInt(text, "num_hidden_layers", 1, 1024);
  config.headCount = requiredInt(text, "num_attention_heads", 1, 1024);
  // Without the key each query head has its own key/value head. Otherwise they are shared evenly:
  // 14 heads over 2 gives 7 each, while 12 over 5 is refused.
  config.keyValueHeadCount = optionalInt(text, "num_key_value_heads", 1, 1024).value_or(config.headCount);
  if (config.headCount % config.keyValueHeadCount != 0) {
    throw ConfigError(Kind::badValue, "num_attention_heads is not a multiple of num_key_value_heads");
  }
  // The default is an integer division, such as 896 / 14 = 64.
  config.headDim = optionalInt(text, "head_dim", 2, 4096).value_or(config.hiddenSize / config.headCount);
  // The lower bound is tested again for the derived value: hidden size 8 with 16 heads gives 0,
  // which is even and would pass the second test.
  if (config.headDim < 2 || config.headDim % 2 != 0) throw ConfigError(Kind::badValue, "head_dim must be even");
  config.vocabularySize = requiredInt(text, "vocab_size", 1, 1 << 22);
  config.rmsNormEps = optionalNumber(text, "rms_norm_eps", 0.0, 1.0).value_or(1e-6);
  if (auto bias = optionalBool(text, "attention_bias")) config.attentionBias = *bias;
  // The text model's value wins over the root's. The root is read in either case, so a non-boolean
  // there throws even when it is not needed.
  config.tiedEmbeddings = optionalBool(text, "tie_word_embeddings")
                              .value_or(optionalBool(root, "tie_word_embeddings").value_or(false));

  double partialRotary = 1.0;
  config.ropeTheta = optionalNumber(text, "rope_theta", 1.0, 1e12).value_or(10000.0);
  if (auto factor = optionalNumber(text, "partial_rotary_factor", 0.0, 1.0)) partialRotary = *factor;
  // Values in this block replace the ones read directly from the text model above, so it has to
  // come second.
  if (const Json* rope = field(text, "rope_parameters")) {
    if (!rope->is_object()) throw ConfigError(Kind::malformed, "rope_parameters is not an object");
    if (auto theta = optionalNumber(*rope, "rope_theta", 1.0, 1e12)) config.ropeTheta = *theta;
    if (auto factor = optionalNumber(*rope, "partial_rotary_factor", 0.0, 1.0)) partialRotary = *factor;
  }
  // The product is cut towards zero: 128 × 0.25 gives 32, and 100 × 0.25 gives 25, which is
  // refused because RotaryTurn turns dimensions in pairs.
  config.rotaryDims = static_cast<std::int64_t>(static_cast<double>(config.headDim) * partialRotary);
  if (config.rotaryDims % 2 != 0 || config.rotaryDims < 2) {
    throw ConfigError(Kind::badValue, "the rotary part of a head must be a positive even number of dimensions");
  }

  // Starting from full attention means only linear layers need marking below; qwen2 and qwen3 keep
  // this as it is.
  config.layerKinds.assign(static_cast<std::size_t>(config.layerCount), LayerKind::fullAttention);
  if (config.architecture == ModelArchitecture::qwen3_5) {
    config.linearKeyHeadCount = requiredInt(text, "linear_num_key_heads", 1, 1024);
    config.linearValueHeadCount = requiredInt(text, "linear_num_value_heads", 1, 1024);
    config.linearKeyHeadDim = requiredInt(text, "linear_key_head_dim", 1, 4096);
    config.linearValueHeadDim = requiredInt(text, "linear_value_head_dim", 1, 4096);
    config.linearConvKernel = requiredInt(text, "linear_conv_kernel_dim", 1, 64);
    if (config.linearValueHeadCount % config.linearKeyHeadCount != 0) {
      throw ConfigError(Kind::badValue, "linear_num_value_heads is not a multiple of linear_num_key_heads");
    }
    if (const Json* types = field(text, "layer_types")) {
      if (!types->is_array() || types->size() != static_cast<std::size_t>(config.layerCount)) {
        throw ConfigError(Kind::malformed, "layer_types does not list one type per layer");
      }
      for (std::size_t i = 0; i < types->size(); ++i) {
        const Json& kind = (*types)[i];
        if (!kind.is_string()) throw ConfigError(Kind::malformed, "layer_types holds a non-text entry");
        const std::string& name = kind.get_ref<const std::string&>();
        if (name == "linear_attention") {
          config.layerKinds[i] = LayerKind::linearAttention;
        } else if (name != "full_attention") {
          throw ConfigError(Kind::badValue, "unknown layer type \"" + name + "\"");
        }
      }
    } else {
      // Every interval-th layer keeps full attention, counted from one: with 4 these are indices
      // 3, 7, 11 and so on. An interval of 1 leaves no linear layer.
      const auto interval = optionalInt(text, "full_attention_interval", 1, 1024).value_or(4);
      for (std::int64_t i = 0; i < config.layerCount; ++i) {
        if ((i + 1) % interval != 0) config.layerKinds[static_cast<std::size_t>(i)] = LayerKind::linearAttention;
      }
    }
  }

  readEndTokens(text, config.endTokenIds);
  // The root's ids are a fallback, not an addition.
  if (config.endTokenIds.empty() && textConfig) readEndTokens(root, config.endTokenIds);

  // The block is looked up at the root only, even when the text model is nested, hence the
  // rewriting of paths.
  if (auto settings = quantizationBlock(root, textModulePath)) {
    config.quantization = settings->defaults;
    config.quantizationOverrides = std::move(settings->overrides);
  }
  return config;
}

ModelConfig ModelConfig::load(const std::filesystem::path& path) {
  std::string text;
  try {
    // A configuration is a few kilobytes; a huge file is not one.
    constexpr std::size_t maxBytes = 16u * 1024 * 1024;
    // This size is only a snapshot, so the same limit goes to the read as well.
    if (std::filesystem::file_size(path) > maxBytes) {
      throw ConfigError(Kind::badValue, path.string() + " is too large to be a model configuration");
    }
    text = platform::readRegularTextFile(path, maxBytes);
  } catch (const ConfigError&) {
    // ConfigError is itself a std::exception; without this clause the handler below would turn
    // badValue into unreadable.
    throw;
  } catch (const std::exception& error) {
    throw ConfigError(Kind::unreadable, error.what());
  }
  return parse(text);
}

// As in QuantizationSettings::specFor, except that the default may itself be nullopt, when the
// document has no block.
std::optional<QuantizationSpec> ModelConfig::quantizationFor(const std::string& modulePath) const {
  const auto it = quantizationOverrides.find(modulePath);
  if (it != quantizationOverrides.end()) return it->second;
  return quantization;
}

}  // namespace brevanto::llm
