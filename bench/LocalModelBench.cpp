// The local model back-end at the shape of the light preset (Qwen3.5 0.8B,
// random 4-bit weights written on demand into the build tree, with a
// byte-level tokenizer): a load and an unload through the manager with the
// memory before and after, one sentence correction written through the
// provider, and one whole correction pass through the coordinator on the
// provider with the product's time-outs.
#include <benchmark/benchmark.h>

#include "bench/LatencySamples.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/ResidentMemory.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/PolishStyle.h"
#include "core/scheme/FlypyScheme.h"
#include "llm/local/MLXCorrectionProvider.h"
#include "llm/local/MLXModelManager.h"
#include "llm/local/MLXQwenRunner.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/runtime/MainLoop.h"
#include "tests/llm/fixtures/TinyModel.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using bench::residentMegabytes;
using namespace std::chrono_literals;

// The same weights as the runtime benchmarks use, with a chat tokenizer.
fs::path chatModelFolder() {
  const fs::path base = fs::path(BREVANTO_BENCH_MODEL_DIR) / "qwen3.5-0.8b-shape-4bit";
  if (!fs::exists(base / "config.json")) {
    const fs::path staging = base.string() + ".partial";
    fs::remove_all(staging);
    auto spec = llm::fixtures::qwen35SmallShape();
    spec.seed = 11;
    llm::fixtures::writeTinyModel(staging, spec);
    fs::remove_all(base);
    fs::rename(staging, base);
  }
  const fs::path folder = fs::path(BREVANTO_BENCH_MODEL_DIR) / "qwen3.5-0.8b-shape-4bit-chat";
  if (fs::exists(folder / "tokenizer.json")) return folder;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(base)) {
    const fs::path link = folder / entry.path().filename();
    if (!fs::exists(link)) fs::create_symlink(entry.path(), link);
  }
  // Every byte its own token (the byte-level alphabet), and the ChatML marks.
  nlohmann::json vocab = nlohmann::json::object();
  int next = 0;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    std::string text;
    platform::appendUtf8(text, static_cast<char32_t>(printable ? b : 256 + next++));
    vocab[text] = b;
  }
  nlohmann::json added = nlohmann::json::array();
  int id = 256;
  for (const char* special : {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"}) {
    added.push_back({{"id", id++}, {"content", special}, {"special", true}});
  }
  std::ofstream(folder / "tokenizer.json") << nlohmann::json{
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
      {"added_tokens", added},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}}}.dump();
  std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{
      {"eos_token", "<|im_end|>"}, {"chat_template", "... enable_thinking ..."}}.dump();
  return folder;
}

// The snapshot is always on disk.
class LocalFolder final : public llm::Downloader {
 public:
  explicit LocalFolder(fs::path folder) : folder_(std::move(folder)) {}
  fs::path ensureModel(const std::string&, const std::string&, const fs::path&,
                       const llm::DownloadProgress& progress) override {
    if (progress) progress(1.0);
    return folder_;
  }
  bool hasLocalModel(const std::string&, const fs::path&) const override { return true; }

 private:
  fs::path folder_;
};

struct QuietLog {
  QuietLog() : previous(platform::setLogSink(std::make_shared<platform::CaptureSink>())) {}
  ~QuietLog() { platform::setLogSink(previous); }
  std::shared_ptr<platform::LogSink> previous;
};

std::shared_ptr<llm::MLXModelManager> makeManager() {
  return std::make_shared<llm::MLXModelManager>(
      "mlx-community/Qwen3.5-0.8B-4bit", fs::path(BREVANTO_BENCH_MODEL_DIR) / "cache", "http://127.0.0.1:9",
      llm::MLXModelManager::defaultIdleTimeout, std::make_shared<LocalFolder>(chatModelFolder()),
      CorrectionPromptBuilder(), llm::MLXModelManager::defaultGPUCacheLimitBytes);
}

std::shared_ptr<llm::MLXCorrectionProvider> makeProvider(std::shared_ptr<llm::MLXModelManager> manager,
                                                         runtime::Clock::Duration timeout) {
  return std::make_shared<llm::MLXCorrectionProvider>(std::make_shared<llm::MLXQwenRunner>(std::move(manager)),
                                                      CorrectionPromptBuilder(), 720s, timeout, PolishBudget::timeout,
                                                      1.0, 80, runtime::SteadyClock::shared(), nullptr);
}

// A warm load and an unload; the resident memory with the model and after.
void BM_LocalModelLoadAndUnload(benchmark::State& state) {
  QuietLog quiet;
  auto manager = makeManager();
  double loaded = 0.0, unloaded = 0.0, before = residentMegabytes();
  bench::LatencySamples samples;
  for (auto _ : state) {
    samples.time([&] { manager->warmLoadIfCached(); });
    loaded = residentMegabytes();
    manager->unload();
    unloaded = residentMegabytes();
  }
  samples.report(state);
  state.counters["rss_before_MB"] = before;
  state.counters["rss_loaded_MB"] = loaded;
  state.counters["rss_unloaded_MB"] = unloaded;
}
BENCHMARK(BM_LocalModelLoadAndUnload)->Iterations(3)->Unit(benchmark::kMillisecond);

// One sentence correction written by the model (16 new tokens at most), the
// prompt builder's instructions and examples included; time-out lifted so the
// whole write is measured.
void BM_LocalCorrectionWrite(benchmark::State& state) {
  QuietLog quiet;
  auto manager = makeManager();
  manager->loadIfNeeded();
  auto provider = makeProvider(manager, 600s);
  const CorrectionRequest request(1, "今天下午开会的时候", "tamfzdjm", "他们再见", 16, std::nullopt, std::nullopt, "");
  bench::LatencySamples samples;
  std::int64_t answered = 0;
  for (auto _ : state) {
    samples.time([&] { answered += provider->correct(request).has_value() ? 1 : 0; });
  }
  samples.report(state);
  state.counters["answered"] = static_cast<double>(answered);
}
BENCHMARK(BM_LocalCorrectionWrite)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr const char* kTa[] = {"他", "她", "它", "塔", "踏", "獭", "蹋", "拓", "沓", "挞"};

const ShuangpinDecoder& decoder() {
  static const ShuangpinDecoder d(FlypyScheme::flypy());
  return d;
}

std::string reading(std::int64_t n, std::int64_t length) {
  std::string text;
  for (std::int64_t i = 0; i < length; ++i) {
    text += kTa[n % 10];
    n /= 10;
  }
  return text;
}

// Sixteen readings of one 8-syllable clause; every path scores the same.
class CannedEngine final : public CorrectionEngine {
 public:
  CannedEngine() {
    for (std::int64_t i = 0; i < 16; ++i) list_.push_back(NBestCandidate{reading(i, 8), -1.0 - static_cast<double>(i), {}});
  }
  std::vector<NBestCandidate> nbest(std::string_view, const UserBoostOverlay&, std::int64_t limit,
                                    bool) const override {
    return {list_.begin(), list_.begin() + std::min<std::int64_t>(limit, std::ssize(list_))};
  }
  std::optional<double> pathScore(std::string_view, std::string_view, const UserBoostOverlay&, bool) const override {
    return -50.0;
  }
  std::vector<std::string> singleCharacterReadings(std::string_view, const UserBoostOverlay&) const override {
    return {kTa[0], kTa[1], kTa[2]};
  }
  const ShuangpinDecoder& decoder() const override { return brevanto::decoder(); }
  std::shared_ptr<const CorrectionEngine> withContext(ConversionContext) const override {
    return std::make_shared<CannedEngine>(*this);
  }

 private:
  std::vector<NBestCandidate> list_;
};

// From onCompositionChanged to the final event: one 8-syllable clause ranked
// among 16 readings and searched (beam 8), on the loaded model, with the
// product's 2-second time-out per call; "declined" counts the calls that
// gave no answer in time.
void BM_LocalCorrectionPass(benchmark::State& state) {
  platform::ScopedLogCapture logs;
  runtime::MainLoop loop;
  auto manager = makeManager();
  manager->loadIfNeeded();
  auto provider = makeProvider(manager, 2s);
  LLMCorrectionCoordinator coordinator(provider, std::make_shared<CannedEngine>(), LatticeConfig(),
                                       LLMCorrectionCoordinator::Options());
  std::int64_t finals = 0;
  auto stream = coordinator.subscribe();
  stream.listen(loop, [&](CorrectionEvent e) { finals += e.isFinal ? 1 : 0; });
  ClauseConversion clause;
  clause.keys = "tatatatatatatata";
  clause.text = reading(0, 8);
  clause.syllables = decoder().decode(clause.keys).syllables;
  clause.hanziCount = 8;
  CompositionSnapshot snapshot;
  snapshot.clauses = {clause};
  snapshot.precedingContext = "今天下午开会的时候大家都说";
  snapshot.endedClause = true;
  bench::LatencySamples samples;
  for (auto _ : state) {
    ++snapshot.requestID;
    const std::int64_t want = finals + 1;
    samples.time([&] {
      coordinator.onCompositionChanged(snapshot);
      loop.runUntil([&] { return finals >= want; });
    });
  }
  samples.report(state);
  std::int64_t declined = 0;
  for (const std::string& line : logs.messages("rank")) declined += line.starts_with("mlx ") ? 1 : 0;
  state.counters["declined"] = static_cast<double>(declined);
}
BENCHMARK(BM_LocalCorrectionPass)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
