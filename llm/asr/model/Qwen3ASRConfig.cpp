/*
 * Reads config.json into a Qwen3ASRConfig and writes one back as flat JSON. load limits the size,
 * reads the file and hands its text to parse, which wraps parseChecked: a nesting check, the JSON
 * parse, the top-level keys, then the model sections from the nested object or the root. The read
 * overloads leave their target untouched when present finds nothing, which is how the struct
 * initialisers act as defaults, and report a wrong type through wrongType. File and JSON library
 * errors are turned into SpeechConfigError, so callers can catch a single type for them.
 */
#include "llm/asr/model/Qwen3ASRConfig.h"

#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"

namespace brevanto::llm {

namespace {

using Json = nlohmann::json;

// Folds a missing key and an explicit null into one nullptr. The pointer refers into object and is
// valid only while that document lives unchanged.
const Json* present(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Being noreturn matters to the callers: they go straight on to use the value, with no return of
// their own after a mismatch.
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw SpeechConfigError(std::string("config.json: ") + key + " is not " + expected);
}

// The stored JSON type decides, so 28 is accepted and 28.0 is not. The library keeps non-negative
// integers as unsigned, and without the second test a value such as 9223372036854775808 would turn
// negative in the conversion.
void read(const Json& object, const char* key, std::int64_t& out) {
  const Json* value = present(object, key);
  if (!value) return;
  if (!value->is_number_integer()) wrongType(key, "an integer");
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    wrongType(key, "a 64-bit integer");
  }
  out = value->get<std::int64_t>();
}

// Integers count as numbers here, so 1000000 and 1000000.0 read alike. Digits beyond float
// precision are rounded away.
void read(const Json& object, const char* key, float& out) {
  const Json* value = present(object, key);
  if (!value) return;
  if (!value->is_number()) wrongType(key, "a number");
  out = value->get<float>();
}

// Nothing is converted: 0, 1 and "true" are refused.
void read(const Json& object, const char* key, bool& out) {
  const Json* value = present(object, key);
  if (!value) return;
  if (!value->is_boolean()) wrongType(key, "true or false");
  out = value->get<bool>();
}

void read(const Json& object, const char* key, std::string& out) {
  const Json* value = present(object, key);
  if (!value) return;
  if (!value->is_string()) wrongType(key, "text");
  out = value->get<std::string>();
}

// Presence is tested first because read would leave value at T{}, and assigning that would turn
// "not given" into 0 or an empty text. A null therefore also keeps whatever out already holds.
template <class T>
void readOptional(const Json& object, const char* key, std::optional<T>& out) {
  if (!present(object, key)) return;
  T value{};
  read(object, key, value);
  out = value;
}

// The order of the tests matters: is_number is true for integers too, so the integer branch comes
// first and keeps 2 an integer while 2.5 becomes a double. A null matches no branch and leaves the
// monostate. Lists and objects recurse once per level.
StringAnyCodable anyValue(const Json& value) {
  StringAnyCodable any;
  if (value.is_boolean()) {
    any.value = value.get<bool>();
  } else if (value.is_number_integer() &&
             !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    any.value = value.get<std::int64_t>();
  } else if (value.is_number()) {
    // Also takes integers above INT64_MAX, which the branch above turns away: 9223372036854775808
    // is kept as a double.
    any.value = value.get<double>();
  } else if (value.is_string()) {
    any.value = value.get<std::string>();
  } else if (value.is_array()) {
    StringAnyCodable::Array items;
    for (const auto& item : value) items.push_back(anyValue(item));
    any.value = std::move(items);
  } else if (value.is_object()) {
    StringAnyCodable::Dictionary members;
    for (const auto& [key, item] : value.items()) members.emplace(key, anyValue(item));
    any.value = std::move(members);
  }
  return any;
}

// The reverse of anyValue. The last branch serves bool, integer, double and text, which the JSON
// type accepts directly; an alternative added to the variant needs such a conversion or a branch
// of its own.
Json anyJSON(const StringAnyCodable& any) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, StringAnyCodable::Array>) {
          // Started as an explicit array because a default Json is null, and an empty list would
          // come out as null instead of []. The object below is started the same way.
          Json items = Json::array();
          for (const auto& item : v) items.push_back(anyJSON(item));
          return items;
        } else if constexpr (std::is_same_v<V, StringAnyCodable::Dictionary>) {
          Json members = Json::object();
          for (const auto& [key, item] : v) members[key] = anyJSON(item);
          return members;
        } else {
          return v;
        }
      },
      any.value);
}

// A nullptr result is a valid answer: audioSection and textSection turn it into a struct of
// defaults.
const Json* section(const Json& object, const char* key) {
  const Json* value = present(object, key);
  if (value && !value->is_object()) wrongType(key, "an object");
  return value;
}

// Starts from the defaults and overwrites just the keys that are there, so a partial section is a
// mixture of both. A new field needs a line here and one in toJSON to survive a round trip.
Qwen3AudioEncoderConfig audioSection(const Json* object) {
  Qwen3AudioEncoderConfig c;
  if (!object) return c;
  const Json& o = *object;
  read(o, "num_mel_bins", c.numMelBins);
  read(o, "encoder_layers", c.encoderLayers);
  read(o, "encoder_attention_heads", c.encoderAttentionHeads);
  read(o, "encoder_ffn_dim", c.encoderFfnDim);
  read(o, "d_model", c.dModel);
  read(o, "dropout", c.dropout);
  read(o, "attention_dropout", c.attentionDropout);
  read(o, "activation_function", c.activationFunction);
  read(o, "activation_dropout", c.activationDropout);
  read(o, "scale_embedding", c.scaleEmbedding);
  read(o, "max_source_positions", c.maxSourcePositions);
  read(o, "n_window", c.nWindow);
  read(o, "output_dim", c.outputDim);
  read(o, "n_window_infer", c.nWindowInfer);
  read(o, "conv_chunksize", c.convChunksize);
  read(o, "downsample_hidden_size", c.downsampleHiddenSize);
  return c;
}

Qwen3TextConfig textSection(const Json* object) {
  Qwen3TextConfig c;
  if (!object) return c;
  const Json& o = *object;
  read(o, "model_type", c.modelType);
  read(o, "vocab_size", c.vocabSize);
  read(o, "hidden_size", c.hiddenSize);
  read(o, "intermediate_size", c.intermediateSize);
  read(o, "num_hidden_layers", c.numHiddenLayers);
  read(o, "num_attention_heads", c.numAttentionHeads);
  read(o, "num_key_value_heads", c.numKeyValueHeads);
  read(o, "head_dim", c.headDim);
  read(o, "hidden_act", c.hiddenAct);
  read(o, "max_position_embeddings", c.maxPositionEmbeddings);
  read(o, "rms_norm_eps", c.rmsNormEps);
  read(o, "use_cache", c.useCache);
  read(o, "tie_word_embeddings", c.tieWordEmbeddings);
  read(o, "rope_theta", c.ropeTheta);
  // The members are free-form, so they go through anyValue instead of named fields. An empty
  // object gives an empty map, which stays distinct from an absent key and is written back as {}.
  if (const Json* scaling = present(o, "rope_scaling")) {
    if (!scaling->is_object()) wrongType("rope_scaling", "an object");
    std::map<std::string, StringAnyCodable> members;
    for (const auto& [key, item] : scaling->items()) members.emplace(key, anyValue(item));
    c.ropeScaling = std::move(members);
  }
  read(o, "attention_bias", c.attentionBias);
  read(o, "attention_dropout", c.attentionDropout);
  return c;
}

// The keys that live inside "thinker_config" when it is there.
void readModelSections(const Json& o, Qwen3ASRConfig& c) {
  c.audioConfig = audioSection(section(o, "audio_config"));
  c.textConfig = textSection(section(o, "text_config"));
  read(o, "audio_token_id", c.audioTokenId);
  read(o, "audio_start_token_id", c.audioStartTokenId);
  read(o, "audio_end_token_id", c.audioEndTokenId);
  readOptional(o, "classify_num", c.classifyNum);
}

Qwen3ASRConfig parseChecked(std::string_view text) {
  // Runs on the raw text before anything is built from it, since anyValue recurses once per
  // nesting level.
  if (!platform::jsonNestingWithin(text)) throw SpeechConfigError("config.json: nests too deeply");
  // With exceptions off, malformed text gives a discarded value, which the next line tests.
  const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) throw SpeechConfigError("config.json: not valid JSON");
  if (!root.is_object()) throw SpeechConfigError("config.json: not a JSON object");

  Qwen3ASRConfig c;
  read(root, "model_type", c.modelType);
  readOptional(root, "model_repo", c.modelRepo);
  // One element that is not text, null included, rejects the whole document.
  if (const Json* languages = present(root, "support_languages")) {
    if (!languages->is_array()) wrongType("support_languages", "a list of texts");
    for (const auto& language : *languages) {
      if (!language.is_string()) wrongType("support_languages", "a list of texts");
      c.supportLanguages.push_back(language.get<std::string>());
    }
  }
  readOptional(root, "timestamp_token_id", c.timestampTokenId);
  readOptional(root, "timestamp_segment_time", c.timestampSegmentTime);

  // The sections come from one place only: when the nested object exists, "audio_config",
  // "text_config" and the token ids at the root are not read.
  const auto thinker = root.find("thinker_config");
  if (thinker != root.end() && thinker->is_object()) {
    const Json& nested = *thinker;
    readModelSections(nested, c);
    const auto type = nested.find("model_type");
    // Only this one nested type replaces the root's model_type; with another, the value read from
    // the root or the default stays. isForcedAligner depends on it.
    if (type != nested.end() && type->is_string() && type->get<std::string>() == "qwen3_forced_aligner") {
      c.modelType = "qwen3_forced_aligner";
    }
    // Read after the same keys of the root, so a nested value wins and the root's stays where the
    // nested object has none.
    readOptional(nested, "timestamp_token_id", c.timestampTokenId);
    readOptional(nested, "timestamp_segment_time", c.timestampSegmentTime);
  } else {
    readModelSections(root, c);
  }

  try {
    c.perLayerQuantization = readQuantizationSettings(text);
  } catch (const ConfigError&) {
    c.perLayerQuantization.reset();  // an unreadable block means no quantisation, not an unreadable model
  }
  return c;
}

}  // namespace

Qwen3ASRConfig Qwen3ASRConfig::parse(std::string_view json) {
  // Covers errors the JSON library throws during access. A SpeechConfigError is not one of its
  // exceptions and passes through unchanged.
  try {
    return parseChecked(json);
  } catch (const nlohmann::json::exception& error) {
    throw SpeechConfigError(std::string("config.json: ") + error.what());
  }
}

Qwen3ASRConfig Qwen3ASRConfig::load(const std::filesystem::path& path) {
  std::string text;
  try {
    constexpr std::size_t maxBytes = 16u * 1024 * 1024;
    // The limit is 16 MiB, or 16777216 bytes, tested before any content is read. A missing file
    // makes file_size throw, which the last handler reports with the path.
    if (std::filesystem::file_size(path) > maxBytes) {
      throw SpeechConfigError(path.string() + " is too large to be a model configuration");
    }
    text = platform::readRegularTextFile(path, maxBytes);
  } catch (const SpeechConfigError&) {
    // SpeechConfigError is a std::exception too, so this handler must stand first, or the size
    // message would be wrapped and name the path twice.
    throw;
  } catch (const std::exception& error) {
    throw SpeechConfigError(path.string() + ": " + error.what());
  }
  // Stands outside the try block, so errors in the content keep their "config.json:" prefix
  // without the path.
  return parse(text);
}

std::string Qwen3ASRConfig::toJSON() const {
  const auto& a = audioConfig;
  const auto& t = textConfig;
  // The library turns a list of pairs that each begin with a text into an object. The keys must
  // match those in audioSection, or parse would silently fall back to the defaults.
  Json audio = {{"num_mel_bins", a.numMelBins},
                {"encoder_layers", a.encoderLayers},
                {"encoder_attention_heads", a.encoderAttentionHeads},
                {"encoder_ffn_dim", a.encoderFfnDim},
                {"d_model", a.dModel},
                {"dropout", a.dropout},
                {"attention_dropout", a.attentionDropout},
                {"activation_function", a.activationFunction},
                {"activation_dropout", a.activationDropout},
                {"scale_embedding", a.scaleEmbedding},
                {"max_source_positions", a.maxSourcePositions},
                {"n_window", a.nWindow},
                {"output_dim", a.outputDim},
                {"n_window_infer", a.nWindowInfer},
                {"conv_chunksize", a.convChunksize},
                {"downsample_hidden_size", a.downsampleHiddenSize}};
  // Floats are widened to double for the output, so the text can show more digits than the source
  // had, yet it reads back as the same float.
  Json text = {{"model_type", t.modelType},
               {"vocab_size", t.vocabSize},
               {"hidden_size", t.hiddenSize},
               {"intermediate_size", t.intermediateSize},
               {"num_hidden_layers", t.numHiddenLayers},
               {"num_attention_heads", t.numAttentionHeads},
               {"num_key_value_heads", t.numKeyValueHeads},
               {"head_dim", t.headDim},
               {"hidden_act", t.hiddenAct},
               {"max_position_embeddings", t.maxPositionEmbeddings},
               {"rms_norm_eps", t.rmsNormEps},
               {"use_cache", t.useCache},
               {"tie_word_embeddings", t.tieWordEmbeddings},
               {"rope_theta", t.ropeTheta},
               {"attention_bias", t.attentionBias},
               {"attention_dropout", t.attentionDropout}};
  if (t.ropeScaling) {
    Json scaling = Json::object();
    for (const auto& [key, item] : *t.ropeScaling) scaling[key] = anyJSON(item);
    text["rope_scaling"] = std::move(scaling);
  }
  // The type is written at the root, so a configuration that became an aligner through its nested
  // type is still one when this output is parsed.
  Json root = {{"audio_config", std::move(audio)}, {"text_config", std::move(text)}, {"model_type", modelType}};
  if (modelRepo) root["model_repo"] = *modelRepo;
  root["audio_token_id"] = audioTokenId;
  root["audio_start_token_id"] = audioStartTokenId;
  root["audio_end_token_id"] = audioEndTokenId;
  // Written even when empty, as [], unlike the optional values around it, whose keys appear only
  // when set.
  root["support_languages"] = supportLanguages;
  if (timestampTokenId) root["timestamp_token_id"] = *timestampTokenId;
  if (timestampSegmentTime) root["timestamp_segment_time"] = *timestampSegmentTime;
  if (classifyNum) root["classify_num"] = *classifyNum;
  // Text that is not valid UTF-8 makes dump throw the library's own exception, which is not
  // converted here.
  return root.dump(2);
}

}  // namespace brevanto::llm
