// The on-device speech model at the shape of Qwen3-ASR-0.6B-8bit (random
// weights written on demand into the build tree, never committed): the load,
// then a 10 s and a 300 s clip at 8 threads with the time of the front end,
// the encoder, the prefill and the decode, tokens a second, the real-time
// factor, peak memory, and the bytes a decoded token reads against the
// memory bandwidth measured in the same run. The machine is shared: the
// context names the processor and the load average at the start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/MemoryBandwidth.h"
#include "llm/asr/model/Qwen3ASRModel.h"
#include "tests/llm/fixtures/SpeechModel.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
constexpr int kThreads = 8;

fs::path speechModelFolder() {
  const fs::path folder = fs::path(BREVANTO_BENCH_MODEL_DIR) / "qwen3-asr-0.6b-shape-8bit";
  if (!fs::exists(folder / "config.json")) {
    const fs::path staging = folder.string() + ".partial";
    fs::remove_all(staging);
    llm::fixtures::writeSpeechModel(staging, llm::fixtures::qwen3ASRSmallShape());
    fs::remove_all(folder);
    fs::rename(staging, folder);
  }
  return folder;
}

std::string firstLine(const char* command) {
  std::string out;
  if (FILE* pipe = ::popen(command, "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, pipe)) out = buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

double residentGigabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0 / 1e9;
  }
  return 0.0;
}

// The peak resident size starts again from the current one.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::unique_ptr<llm::Qwen3ASRModel>& model() {
  static std::unique_ptr<llm::Qwen3ASRModel> loaded;
  return loaded;
}

// A voiced-sounding signal: a wandering pitch with harmonics and some noise.
std::vector<float> clip(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  std::uint32_t noise = 1;
  double phase = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    phase += 2.0 * M_PI * (160.0 + 40.0 * std::sin(2.0 * M_PI * 0.7 * t)) / 16000.0;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
    samples[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase) + hiss);
  }
  return samples;
}

void BM_SpeechModelLoad(benchmark::State& state) {
  const fs::path folder = speechModelFolder();
  benchmark::AddCustomContext("processor", firstLine("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2"));
  benchmark::AddCustomContext("load_at_start", firstLine("uptime"));
  // Writing the folder the first time holds its weights in memory.
  resetPeakMemory();
  for (auto _ : state) {
    model().reset();
    llm::SpeechLoadOptions options;
    options.threads = kThreads;
    model() = llm::Qwen3ASRModel::fromModelDirectory(folder, options);
  }
  // The peak counts the mapped weight files while they are read.
  state.counters["peak_rss_GB"] = llm::peakMemoryGigabytes();
  state.counters["rss_after_load_GB"] = residentGigabytes();
  state.counters["audio_tower_MB"] = static_cast<double>(model()->audioTower().weightBytes()) / 1e6;
}
BENCHMARK(BM_SpeechModelLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// One clip of range(0) seconds decoded greedily for range(1) tokens.
void BM_SpeechClip(benchmark::State& state) {
  if (!model()) {
    state.SkipWithError("the load benchmark did not run");
    return;
  }
  const double seconds = static_cast<double>(state.range(0));
  const std::vector<float> samples = clip(seconds);
  llm::SpeechChunkResult result;
  resetPeakMemory();
  for (auto _ : state) {
    result = model()->generateSingleChunk(samples, state.range(1), 0.0f, "", std::nullopt, 1.1f, 32);
  }
  const double total = result.frontEndSeconds + result.encoderSeconds + result.prefillSeconds + result.decodeSeconds;
  state.counters["front_end_ms"] = result.frontEndSeconds * 1e3;
  state.counters["encoder_ms"] = result.encoderSeconds * 1e3;
  state.counters["prefill_ms"] = result.prefillSeconds * 1e3;
  state.counters["prompt_tokens"] = static_cast<double>(result.promptTokens);
  state.counters["decode_ms"] = result.decodeSeconds * 1e3;
  state.counters["tokens"] = static_cast<double>(result.generationTokens);
  // The first token comes with the prefill; the decode runs the others.
  const double steps = static_cast<double>(std::max<std::int64_t>(result.generationTokens - 1, 1));
  const double tokensPerSecond = steps / std::max(result.decodeSeconds, 1e-9);
  state.counters["tokens_per_s"] = tokensPerSecond;
  state.counters["real_time_factor"] = total / seconds;
  state.counters["peak_rss_GB"] = llm::peakMemoryGigabytes();
  const double bytesPerToken = static_cast<double>(model()->textModel().weightBytesPerToken());
  state.counters["decode_MB_per_token"] = bytesPerToken / 1e6;
  state.counters["bandwidth_fraction"] = bytesPerToken * tokensPerSecond / measuredBandwidth(kThreads);
}
BENCHMARK(BM_SpeechClip)->Args({10, 40})->Args({300, 32})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
