// Loading a speech model folder: config.json, the tokenizer (synthesised
// from vocab.json and merges.txt when the folder has no tokenizer.json) and
// every safetensors file, renamed, checked name for name against the
// model's parameters both ways, and handed to the audio tower and the text
// decoder.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "llm/asr/model/Qwen3ASRModel.h"
#include "llm/runtime/SafeTensors.h"
#include "platform/DurableFile.h"
#include "platform/JsonLimits.h"
#include "platform/Paths.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto::llm {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

[[noreturn]] void refuse(const std::string& message) { throw SpeechModelLoadError("speech model: " + message); }

void requireWithin(const char* name, std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) {
    refuse(std::string(name) + " = " + std::to_string(value) + " is outside [" + std::to_string(low) + ", " +
           std::to_string(high) + "]");
  }
}

// Dimensions a model can have; a hostile config must not size the
// allocations or break the encoder's and decoder's preconditions.
void checkDimensions(const Qwen3ASRConfig& config) {
  const auto& a = config.audioConfig;
  const auto& t = config.textConfig;
  requireWithin("num_mel_bins", a.numMelBins, 1, 1024);
  requireWithin("encoder_layers", a.encoderLayers, 0, 256);
  requireWithin("encoder_attention_heads", a.encoderAttentionHeads, 1, 1024);
  requireWithin("d_model", a.dModel, 4, 1 << 15);
  requireWithin("encoder_ffn_dim", a.encoderFfnDim, 1, 1 << 17);
  requireWithin("downsample_hidden_size", a.downsampleHiddenSize, 1, 1 << 13);
  requireWithin("max_source_positions", a.maxSourcePositions, 13, 1 << 20);
  requireWithin("n_window", a.nWindow, 1, 1000);  // unlike the others not backed by a weight's size
  requireWithin("n_window_infer", a.nWindowInfer, 0, 1 << 20);
  if (a.dModel % a.encoderAttentionHeads != 0 || a.dModel % 2 != 0) {
    refuse("d_model must be even and a multiple of encoder_attention_heads");
  }
  requireWithin("vocab_size", t.vocabSize, 1, 1 << 22);
  requireWithin("hidden_size", t.hiddenSize, 1, 1 << 16);
  requireWithin("intermediate_size", t.intermediateSize, 1, 1 << 18);
  requireWithin("num_hidden_layers", t.numHiddenLayers, 1, 1024);
  requireWithin("num_attention_heads", t.numAttentionHeads, 1, 1024);
  requireWithin("num_key_value_heads", t.numKeyValueHeads, 1, 1024);
  requireWithin("head_dim", t.headDim, 2, 4096);
  if (t.numAttentionHeads % t.numKeyValueHeads != 0 || t.headDim % 2 != 0) {
    refuse("num_attention_heads must be a multiple of num_key_value_heads and head_dim even");
  }
  if (!(t.ropeTheta >= 1.0f) || !(t.rmsNormEps >= 0.0f && t.rmsNormEps <= 1.0f)) refuse("rope_theta or rms_norm_eps out of range");
  requireWithin("audio_token_id", config.audioTokenId, 0, INT32_MAX);
  // The tower's rows replace token embeddings, so they must be as wide.
  if (a.outputDim != t.hiddenSize) {
    refuse("output_dim " + std::to_string(a.outputDim) + " differs from the text hidden_size " +
           std::to_string(t.hiddenSize));
  }
}

ModelConfig textModelConfig(const Qwen3ASRConfig& config) {
  const auto& t = config.textConfig;
  ModelConfig c;
  c.modelType = "qwen3";
  c.architecture = ModelArchitecture::qwen3;
  c.hiddenSize = t.hiddenSize;
  c.intermediateSize = t.intermediateSize;
  c.layerCount = t.numHiddenLayers;
  c.headCount = t.numAttentionHeads;
  c.keyValueHeadCount = t.numKeyValueHeads;
  c.headDim = t.headDim;
  c.vocabularySize = t.vocabSize;
  c.rmsNormEps = static_cast<double>(t.rmsNormEps);
  c.ropeTheta = static_cast<double>(t.ropeTheta);
  c.rotaryDims = t.headDim;
  c.tiedEmbeddings = t.tieWordEmbeddings;
  c.queryKeyNorm = true;
  c.layerKinds.assign(static_cast<std::size_t>(t.numHiddenLayers), LayerKind::fullAttention);
  if (config.perLayerQuantization) {
    c.quantization = config.perLayerQuantization->defaults;
    c.quantizationOverrides = config.perLayerQuantization->overrides;
  }
  c.endTokenIds = {Qwen3ASRModel::endOfTextId, Qwen3ASRModel::endOfTurnId};
  return c;
}

// The decoder side's parameter names for the weights at hand: a linear or
// embedding layer holds "scales" and "biases" too when it is stored
// quantised and the configuration quantises it.
std::set<std::string> expectedNames(const Qwen3ASRConfig& config, const Qwen3ASRModel::WeightMap& weights) {
  std::set<std::string> names;
  for (const auto& [name, shape] : Qwen3ASRAudioEncoder::parameterShapes(config.audioConfig)) names.insert(name);
  auto quantisable = [&](const std::string& path) {
    names.insert(path + ".weight");
    const bool quantised = config.perLayerQuantization && weights.count(path + ".scales") &&
                           config.perLayerQuantization->specFor(path).has_value();
    if (quantised) {
      names.insert(path + ".scales");
      names.insert(path + ".biases");
    }
  };
  quantisable("model.embed_tokens");
  for (std::int64_t i = 0; i < config.textConfig.numHiddenLayers; ++i) {
    const std::string l = "model.layers." + std::to_string(i) + ".";
    for (const char* p : {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj", "self_attn.o_proj", "mlp.gate_proj",
                          "mlp.up_proj", "mlp.down_proj"}) {
      quantisable(l + p);
    }
    for (const char* n : {"self_attn.q_norm", "self_attn.k_norm", "input_layernorm", "post_attention_layernorm"}) {
      names.insert(l + n + ".weight");
    }
  }
  names.insert("model.norm.weight");
  if (!config.textConfig.tieWordEmbeddings) quantisable("lm_head");
  return names;
}

void verifyNames(const std::set<std::string>& expected, const Qwen3ASRModel::WeightMap& weights) {
  std::vector<std::string> missing, surplus;
  for (const auto& name : expected) {
    if (!weights.count(name)) missing.push_back(name);
  }
  for (const auto& [name, tensor] : weights) {
    if (!expected.count(name)) surplus.push_back(name);
  }
  auto listed = [](const std::vector<std::string>& names) {
    return names.front() + (names.size() > 1 ? " and " + std::to_string(names.size() - 1) + " more" : "");
  };
  if (!missing.empty()) throw ModelLoadError(ModelLoadError::Kind::missingTensor, "missing weight " + listed(missing));
  if (!surplus.empty()) {
    throw ModelLoadError(ModelLoadError::Kind::unexpectedTensor, "the model has no parameter " + listed(surplus));
  }
}

TensorView transposedKernel(const TensorView& view) {
  const Shape& s = view.shape;  // [out, in, kh, kw] → [out, kh, kw, in]
  const std::size_t element = dtypeSize(view.dtype);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(view.bytes.size());
  const std::int64_t out = s[0], in = s[1], kh = s[2], kw = s[3];
  for (std::int64_t o = 0; o < out; ++o) {
    for (std::int64_t c = 0; c < in; ++c) {
      for (std::int64_t y = 0; y < kh; ++y) {
        for (std::int64_t x = 0; x < kw; ++x) {
          const std::int64_t from = ((o * in + c) * kh + y) * kw + x;
          const std::int64_t to = ((o * kh + y) * kw + x) * in + c;
          std::memcpy(bytes->data() + static_cast<std::size_t>(to) * element,
                      view.bytes.data() + static_cast<std::size_t>(from) * element, element);
        }
      }
    }
  }
  TensorView result;
  result.dtype = view.dtype;
  result.shape = {out, kh, kw, in};
  result.bytes = std::span<const std::uint8_t>(bytes->data(), bytes->size());
  result.owner = bytes;
  return result;
}

// A folder whose permissions deny writing (even to root, who may anyway).
bool isReadOnly(const fs::path& directory) {
  std::error_code error;
  const auto permissions = fs::status(directory, error).permissions();
  if (error) return true;
  const auto writers = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (permissions & writers) == fs::perms::none || ::access(directory.c_str(), W_OK) != 0;
}

bool isHuggingFaceCache(const fs::path& directory) {
  for (const auto& part : directory) {
    if (startsWith(part.string(), "models--")) return true;
  }
  return false;
}

using OrderedJson = nlohmann::ordered_json;

// Stands for the vocabulary in the document until its text goes in.
constexpr std::string_view vocabPlaceholder = "brevanto-vocabulary-placeholder";

std::string readModelText(const fs::path& path) {
  return platform::readRegularTextFile(path, Tokenizer::maxFileBytes);
}

// The added tokens of tokenizer_config.json, by id; an empty array when the
// file, its "added_tokens_decoder" or the texts in it are not usable.
OrderedJson addedTokens(const fs::path& configPath) {
  std::error_code error;
  if (!fs::exists(configPath, error)) return OrderedJson::array();
  const std::string text = readModelText(configPath);
  if (!platform::jsonNestingWithin(text)) throw TokenizerError(TokenizerError::Kind::malformed, "tokenizer_config.json nests too deeply");
  const nlohmann::json root = nlohmann::json::parse(text);  // a parse error ends the load
  if (!root.is_object()) return OrderedJson::array();
  const auto decoder = root.find("added_tokens_decoder");
  if (decoder == root.end() || !decoder->is_object()) return OrderedJson::array();
  std::map<std::int64_t, OrderedJson> tokens;
  for (const auto& [key, entry] : decoder->items()) {
    if (key.empty() || !entry.is_object() ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) || key.size() > 10) {
      continue;
    }
    OrderedJson token = {{"id", std::stoll(key)}};
    const auto content = entry.find("content");
    token["content"] = content != entry.end() && content->is_string() ? content->get<std::string>() : std::string();
    for (const char* flag : {"single_word", "lstrip", "rstrip", "normalized", "special"}) {
      const auto value = entry.find(flag);
      token[flag] = value != entry.end() && value->is_boolean() ? value->get<bool>() : false;
    }
    tokens[std::stoll(key)] = std::move(token);
  }
  OrderedJson array = OrderedJson::array();
  for (auto& [id, token] : tokens) array.push_back(std::move(token));
  try {
    static_cast<void>(array.dump());  // a text that is not UTF-8 cannot be written
  } catch (const nlohmann::json::type_error&) {
    return OrderedJson::array();
  }
  return array;
}

// The merge lines in file order: every line but empty ones and comments,
// whole, without the carriage return of a CRLF line end.
OrderedJson mergeLines(const std::string& merges) {
  OrderedJson lines = OrderedJson::array();
  std::size_t begin = 0;
  while (begin <= merges.size()) {
    std::size_t end = merges.find('\n', begin);
    if (end == std::string::npos) end = merges.size();
    std::string_view line(merges.data() + begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') lines.push_back(std::string(line));
    begin = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> Qwen3ASRModel::synthesizeTokenizerJSON(const fs::path& directory) {
  std::error_code error;
  if (fs::exists(directory / "tokenizer.json", error)) return std::nullopt;
  if (!fs::exists(directory / "vocab.json", error) || !fs::exists(directory / "merges.txt", error)) return std::nullopt;
  std::string vocab = readModelText(directory / "vocab.json");
  if (!platform::isValidUtf8(vocab)) vocab = "{}";
  // Checked here, inserted as it is below (an ordered object of a real
  // vocabulary's size would take minutes to build).
  const nlohmann::json checked = platform::parseBoundedJson<nlohmann::json>(vocab);
  if (checked.is_discarded() || !checked.is_object()) {
    throw TokenizerError(TokenizerError::Kind::malformed, "vocab.json is not a JSON object");
  }
  const std::string merges = readModelText(directory / "merges.txt");
  if (!platform::isValidUtf8(merges)) throw TokenizerError(TokenizerError::Kind::malformed, "merges.txt is not UTF-8");

  OrderedJson document;
  document["version"] = "1.0";
  document["truncation"] = nullptr;
  document["padding"] = nullptr;
  document["added_tokens"] = addedTokens(directory / "tokenizer_config.json");
  document["normalizer"] = {{"type", "NFC"}};
  document["pre_tokenizer"] = {
      {"type", "Sequence"},
      {"pretokenizers",
       {{{"type", "Split"},
         {"pattern",
          {{"Regex",
            R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"}}},
         {"behavior", "Isolated"},
         {"invert", false}},
        {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", false}}}}};
  document["post_processor"] = nullptr;
  document["decoder"] = {
      {"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}};
  document["model"] = {{"type", "BPE"},
                       {"dropout", nullptr},
                       {"unk_token", nullptr},
                       {"continuing_subword_prefix", ""},
                       {"end_of_word_suffix", ""},
                       {"fuse_unk", false},
                       {"byte_fallback", false},
                       {"vocab", std::string(vocabPlaceholder)},
                       {"merges", mergeLines(merges)}};
  std::string text = document.dump(2) + "\n";
  // Quotes inside a string value are escaped, so only the member itself
  // reads exactly so.
  const std::string member = "\"vocab\": \"" + std::string(vocabPlaceholder) + "\"";
  const std::size_t at = text.find(member);
  text.replace(at + 9, member.size() - 9, vocab);
  return text;
}

Qwen3ASRModel::WeightMap Qwen3ASRModel::sanitize(WeightMap weights, bool skipLmHead) {
  const bool thinkerLayout = std::any_of(weights.begin(), weights.end(),
                                         [](const auto& entry) { return startsWith(entry.first, "thinker."); });
  WeightMap cleaned;
  for (auto& [stored, tensor] : weights) {
    std::string name = startsWith(stored, "thinker.") ? stored.substr(8) : stored;
    if (skipLmHead && name == "lm_head.weight") continue;
    if (thinkerLayout && name.find("conv2d") != std::string::npos && name.find("weight") != std::string::npos &&
        tensor.shape.size() == 4) {
      tensor = transposedKernel(tensor);
    }
    cleaned[name] = std::move(tensor);
  }
  return cleaned;
}

std::unique_ptr<Qwen3ASRModel> Qwen3ASRModel::fromModelDirectory(const fs::path& directory,
                                                                 const SpeechLoadOptions& options) {
  Qwen3ASRConfig config = Qwen3ASRConfig::load(directory / "config.json");
  checkDimensions(config);

  std::shared_ptr<const Tokenizer> tokenizer;
  if (std::optional<std::string> synthesised = synthesizeTokenizerJSON(directory)) {
    // Read before it is written, so a tokenizer that does not load is never
    // left behind to fail every later load.
    std::error_code error;
    const fs::path configPath = directory / "tokenizer_config.json";
    tokenizer = Tokenizer::parse(*synthesised, fs::exists(configPath, error) ? readModelText(configPath) : "");
    // Written beside the model only when the folder is ours to change;
    // otherwise into a copy of our own, so a shared cache stays as it came.
    fs::path target = directory / "tokenizer.json";
    if (isHuggingFaceCache(directory) || isReadOnly(directory)) {
      const fs::path cache = options.tokenizerCacheDirectory.empty()
                                 ? platform::appDataDirectory() / "speech-tokenizers"
                                 : options.tokenizerCacheDirectory;
      target = cache / std::to_string(std::hash<std::string>()(fs::absolute(directory).lexically_normal().string())) /
               "tokenizer.json";
      fs::create_directories(target.parent_path());
    }
    // Whole or not at all, also when two loads of the folder write at once.
    if (const std::error_code written = platform::writeFileDurably(target, *synthesised, 0644)) {
      throw platform::FileError(target, written.value(), "write");
    }
  } else {
    tokenizer = Tokenizer::load(directory);
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().extension() == ".safetensors") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // a name stored twice: the later file wins
  WeightMap weights;
  for (const auto& path : files) {
    const SafeTensorsFile file = SafeTensorsFile::open(path);
    for (const auto& [name, info] : file.tensors()) weights[name] = file.view(name);
  }
  if (weights.empty()) throw ModelLoadError(ModelLoadError::Kind::missingFile, directory.string() + " holds no weights");
  weights = sanitize(std::move(weights), config.textConfig.tieWordEmbeddings);
  verifyNames(expectedNames(config, weights), weights);

  WeightMap audio, text;
  for (auto& [name, tensor] : weights) {
    (startsWith(name, Qwen3ASRAudioEncoder::prefix) ? audio : text).emplace(name, std::move(tensor));
  }
  WeightStore audioStore = WeightStore::fromTensors(std::move(audio));
  auto tower = std::make_unique<Qwen3ASRAudioEncoder>(config.audioConfig, audioStore);
  WeightStore textStore = WeightStore::fromTensors(std::move(text));
  LoadOptions textOptions;
  textOptions.threads = options.threads;
  textOptions.kernel = options.kernel;
  auto decoder = TextModel::fromWeights(textModelConfig(config), textStore, textOptions);
  return std::make_unique<Qwen3ASRModel>(std::move(config), std::move(tower), std::move(decoder), std::move(tokenizer));
}

}  // namespace brevanto::llm
