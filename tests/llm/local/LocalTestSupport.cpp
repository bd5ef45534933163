#include "tests/llm/local/LocalTestSupport.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "llm/runtime/SafeTensorsWriter.h"
#include "platform/runtime/Task.h"

namespace brevanto::llm::testing {

namespace fs = std::filesystem;

void Latch::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool Latch::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  std::stop_callback onStop(stop, [this] {
    std::lock_guard inner(mutex_);
    changed_.notify_all();
  });
  changed_.wait(lock, [&] { return open_ || stop.stop_requested(); });
  return open_;
}

fs::path ScriptedDownloader::ensureModel(const std::string&, const std::string&, const fs::path&,
                                         const DownloadProgress& progress) {
  ++calls;
  entered.open();
  auto report = [&](double x) {
    progress(x);
    if (afterReport) afterReport(x);
  };
  for (double x : reports) report(x);
  if (hold && !hold->wait(runtime::currentStopToken())) {
    for (double x : reportsAfterHold) report(x);
    if (throwOnCancel) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
  }
  if (error) std::rethrow_exception(error);
  return folder;
}

bool ScriptedDownloader::hasLocalModel(const std::string&, const fs::path&) const { return local; }

MLXModelManager::WeightLoader ScriptedLoader::loader() {
  return [this](const fs::path&, const std::function<void(double)>& progress) {
    ++calls;
    for (double x : reports) {
      progress(x);
      if (afterReport) afterReport(x);
    }
    if (error) std::rethrow_exception(error);
    auto container = std::make_shared<ModelContainer>(LoadedModel{});
    std::lock_guard lock(mutex);
    made.push_back(container);
    return container;
  };
}

void ScriptedRunner::load(ModelLoadProgressSink progress) {
  ++loads;
  for (const ModelLoadProgress& report : loadReports) progress(report);
  if (onLoad) onLoad();
  loaded = true;
}

std::string ScriptedRunner::run(const CorrectionRequest& request, const std::string& systemInstructions,
                                const std::string& userPrompt) {
  record({"run", systemInstructions, userPrompt, {}, {}, {}, request.maxNewTokens});
  return onText ? onText(runtime::currentStopToken()) : "written";
}

std::vector<double> ScriptedRunner::score(const std::string& context, const std::vector<std::string>& candidates,
                                          const std::string& suffix) {
  record({"score", {}, context, candidates, suffix, {}, 0});
  if (onScore) return onScore(runtime::currentStopToken());
  return std::vector<double>(candidates.size(), -1.0);
}

std::vector<std::string> ScriptedRunner::searchClause(const std::string& context,
                                                      const std::vector<std::vector<std::string>>&,
                                                      std::int64_t beamWidth, std::int64_t) {
  record({"search", {}, context, {}, {}, {}, beamWidth});
  if (onScore) onScore(runtime::currentStopToken());
  return readings;
}

std::string ScriptedRunner::polish(const std::string& systemInstructions,
                                   const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                                   const std::string& userPrompt) {
  record({"polish", systemInstructions, userPrompt, {}, {}, shots, maxTokens});
  return onText ? onText(runtime::currentStopToken()) : "polished";
}

void ScriptedRunner::unload() noexcept {
  ++unloads;
  loaded = false;
}

bool ScriptedRunner::isLoaded() { return loaded; }

LLMProviderAvailability ScriptedRunner::availabilityProbe() {
  return loaded ? LLMProviderAvailability::ready() : LLMProviderAvailability::availableOnDemand();
}

std::vector<ScriptedRunner::Call> ScriptedRunner::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedRunner::record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void writePlantedChatModel(const fs::path& folder, const std::string& reply) {
  constexpr std::int64_t width = 128;
  constexpr std::int32_t imStart = 100, imEnd = 101, endOfText = 102;
  auto charId = [](char c) { return c == '\n' ? 95 : static_cast<std::int32_t>(c) - 32; };
  std::map<std::int32_t, std::int32_t> next;
  char previous = '\n';
  for (char c : reply) {
    next[charId(previous)] = charId(c);
    previous = c;
  }
  next[charId(previous)] = imEnd;

  fs::create_directories(folder);
  SafeTensorsWriter w;
  auto zeros = [](std::int64_t n) { return std::vector<float>(static_cast<std::size_t>(n), 0.0f); };
  auto ones = [](std::int64_t n) { return std::vector<float>(static_cast<std::size_t>(n), 1.0f); };
  std::vector<float> embedding = zeros(width * width);
  for (std::int64_t t = 0; t < width; ++t) embedding[static_cast<std::size_t>(t * width + t)] = 1.0f;
  std::vector<float> head = zeros(width * width);
  for (std::int64_t t = 0; t < width; ++t) {
    const auto it = next.find(static_cast<std::int32_t>(t));
    const std::int64_t successor = it == next.end() ? endOfText : it->second;
    head[static_cast<std::size_t>(successor * width + t)] = 1.0f;
  }
  w.addFloats("model.embed_tokens.weight", DType::float32, {width, width}, embedding);
  w.addFloats("lm_head.weight", DType::float32, {width, width}, head);
  w.addFloats("model.norm.weight", DType::float32, {width}, ones(width));
  const std::string p = "model.layers.0.";
  w.addFloats(p + "input_layernorm.weight", DType::float32, {width}, ones(width));
  w.addFloats(p + "post_attention_layernorm.weight", DType::float32, {width}, ones(width));
  for (const char* name : {"q_proj", "o_proj"}) {
    w.addFloats(p + "self_attn." + name + ".weight", DType::float32, {width, width}, zeros(width * width));
  }
  for (const char* name : {"k_proj", "v_proj"}) {
    w.addFloats(p + "self_attn." + name + ".weight", DType::float32, {64, width}, zeros(64 * width));
    w.addFloats(p + "self_attn." + name + ".bias", DType::float32, {64}, zeros(64));
  }
  w.addFloats(p + "self_attn.q_proj.bias", DType::float32, {width}, zeros(width));
  for (const char* name : {"gate_proj", "up_proj", "down_proj"}) {
    w.addFloats(p + "mlp." + name + ".weight", DType::float32, {width, width}, zeros(width * width));
  }
  w.write(folder / "model.safetensors");
  std::ofstream(folder / "config.json") << nlohmann::json{
      {"model_type", "qwen2"}, {"hidden_size", width}, {"intermediate_size", width}, {"num_hidden_layers", 1},
      {"num_attention_heads", 2}, {"num_key_value_heads", 1}, {"vocab_size", width},
      {"tie_word_embeddings", false}, {"eos_token_id", endOfText}}.dump();

  nlohmann::json vocab = nlohmann::json::object();
  for (int b = 33; b <= 126; ++b) vocab[std::string(1, static_cast<char>(b))] = b - 32;
  vocab["\xc4\xa0"] = 0;   // the byte-level character of the space
  vocab["\xc4\x8a"] = 95;  // and of the line feed
  nlohmann::json added = nlohmann::json::array();
  for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{{imStart, "<|im_start|>"},
                                                                          {imEnd, "<|im_end|>"},
                                                                          {endOfText, "<|endoftext|>"},
                                                                          {103, "<think>"},
                                                                          {104, "</think>"}}) {
    added.push_back({{"id", id}, {"content", text}, {"special", true}});
  }
  std::ofstream(folder / "tokenizer.json") << nlohmann::json{
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
      {"added_tokens", added},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}}}.dump();
  std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{
      {"eos_token", "<|im_end|>"}, {"chat_template", "... enable_thinking ..."}}.dump();
}

}  // namespace brevanto::llm::testing
