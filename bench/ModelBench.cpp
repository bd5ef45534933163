// The on-device model runtime at the shapes of the preset models, with random
// weights written on demand into the build tree (never committed): load time
// and memory, prefill, decode and one scoring call, beside the machine's
// memory bandwidth measured by a streaming read.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/ResidentMemory.h"
#include "llm/model/TextModel.h"
#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/Kernels.h"
#include "bench/MemoryBandwidth.h"
#include "tests/llm/fixtures/TinyModel.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;
using bench::residentMegabytes;
using llm::TextModel;
using llm::TokenBatch;

const char* const kModelNames[] = {"qwen3.5-0.8b-shape-4bit", "qwen2.5-1.5b-shape-4bit"};

fs::path modelFolder(int model) {
  const fs::path folder = fs::path(BREVANTO_BENCH_MODEL_DIR) / kModelNames[model];
  if (!fs::exists(folder / "config.json")) {
    const fs::path staging = folder.string() + ".partial";
    fs::remove_all(staging);
    auto spec = model == 0 ? llm::fixtures::qwen35SmallShape() : llm::fixtures::qwen25MediumShape();
    spec.seed = 11;
    llm::fixtures::writeTinyModel(staging, spec);
    fs::remove_all(folder);
    fs::rename(staging, folder);
  }
  return folder;
}

// The kernels a benchmark runs with (its last argument): 0 the runtime's
// default (the input-rounding kernels where the processor has AVX2), 1 the
// fastest (VNNI where present; the same as the default), 2 the exact AVX2
// ones and 3 the AVX2 input-rounding ones, so that an AVX-512 machine also
// measures what an AVX2-only one runs, and 4 the widest exact ones.
llm::KernelChoice kernelOf(const benchmark::State& state, int argument) {
  switch (state.range(argument)) {
    case 1: return llm::KernelChoice::fastest;
    case 2: return llm::KernelChoice::avx2;
    case 3: return llm::KernelChoice::avx2Rounded;
    case 4: return llm::KernelChoice::exact;
    default: return llm::KernelChoice::automatic;
  }
}

// CPU seconds of the whole process (every thread, user and system): on a
// shared machine the work a figure took, beside its wall-clock time.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One model in memory at a time: the benchmarks of one shape, thread count
// and kernel choice run one after the other.
TextModel& loaded(int model, int threads, llm::KernelChoice kernel) {
  static std::unique_ptr<TextModel> current;
  static std::tuple<int, int, llm::KernelChoice> key{-1, -1, llm::KernelChoice::automatic};
  if (key != std::make_tuple(model, threads, kernel)) {
    current.reset();
    llm::LoadOptions options;
    options.threads = threads;
    options.kernel = kernel;
    current = TextModel::load(modelFolder(model), options);
    key = {model, threads, kernel};
  }
  return *current;
}

std::vector<std::int32_t> tokens(std::int64_t count, std::int32_t vocabulary, std::int32_t seed = 1) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((seed * 7919 + i * 104729) % vocabulary);
  return ids;
}

void BM_MemoryBandwidth(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(measuredBandwidth(threads));
  state.counters["GB_per_s"] = measuredBandwidth(threads) / 1e9;
}
BENCHMARK(BM_MemoryBandwidth)->Arg(8)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ModelLoad(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const fs::path folder = modelFolder(model);
  for (auto _ : state) {
    llm::LoadOptions options;
    options.threads = 8;
    auto loadedModel = TextModel::load(folder, options);
    // The whole process after the load: the model and the runtime.
    state.counters["rss_MB"] = residentMegabytes();
    state.counters["weights_MB"] = static_cast<double>(loadedModel->weightBytesPerToken()) / 1e6;
  }
}
BENCHMARK(BM_ModelLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Prefill(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::int64_t length = state.range(2);
  TextModel& m = loaded(model, threads, kernelOf(state, 3));
  const auto ids = tokens(length, static_cast<std::int32_t>(m.config().vocabularySize));
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) {
    auto cache = m.makeCache();
    const auto hidden = m.forwardHidden(TokenBatch::single(ids), cache);
    benchmark::DoNotOptimize(m.logits(hidden.data() + (length - 1) * m.config().hiddenSize, 1).data());
  }
  state.counters["process_cpu_s"] = (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["tokens_per_s"] =
      benchmark::Counter(static_cast<double>(length) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::int64_t rows = state.range(2);
  TextModel& m = loaded(model, threads, kernelOf(state, 3));
  const auto vocabulary = static_cast<std::int32_t>(m.config().vocabularySize);
  auto cache = m.makeCache();
  (void)m.forwardHidden(TokenBatch::single(tokens(32, vocabulary)), cache);
  cache.repeat(rows);
  TokenBatch step{rows, 1, tokens(rows, vocabulary, 3)};
  std::int64_t steps = 0;
  const double cpuBefore = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto hidden = m.forwardHidden(step, cache);
    benchmark::DoNotOptimize(m.logits(hidden.data(), rows).data());
    ++steps;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["tokens_per_s"] = static_cast<double>(steps * rows) / seconds;
  state.counters["process_cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1e3 / static_cast<double>(steps);
  // Every step reads every weight once, whatever the number of rows.
  const double bytesPerSecond = static_cast<double>(m.weightBytesPerToken()) * static_cast<double>(steps) / seconds;
  state.counters["weight_GB_per_s"] = bytesPerSecond / 1e9;
  state.counters["bandwidth_fraction"] = bytesPerSecond / measuredBandwidth(threads);
}

// One scoring call: a shared prefix of about 120 characters (90 tokens)
// run once and repeated, then 16 candidates of 10 characters (7 tokens) in
// one chunk, scored by the log-probability of each target token.
void BM_Score16Candidates(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  TextModel& m = loaded(model, threads, kernelOf(state, 2));
  const auto vocabulary = static_cast<std::int32_t>(m.config().vocabularySize);
  const std::int64_t candidates = 16;
  const std::int64_t width = 8;  // the last prefix token and 7 candidate tokens
  const auto prefix = tokens(90, vocabulary);
  auto scoreOnce = [&] {
    auto cache = m.makeCache();
    (void)m.forwardHidden(TokenBatch::single({prefix.begin(), prefix.end() - 1}), cache);
    cache.repeat(candidates, &m.pool());
    TokenBatch rows{candidates, width, {}};
    for (std::int64_t i = 0; i < candidates; ++i) {
      auto row = tokens(width, vocabulary, static_cast<std::int32_t>(i + 5));
      row[0] = prefix.back();
      rows.ids.insert(rows.ids.end(), row.begin(), row.end());
    }
    const auto hidden = m.forwardHidden(rows, cache);
    std::vector<std::int32_t> targets(rows.ids.size());
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = rows.ids[(i + 1) % rows.ids.size()];
    benchmark::DoNotOptimize(m.targetLogProbabilities(hidden.data(), targets).data());
  };
  // The first call after a load also pays for fresh memory (the repeated
  // recurrent state of the linear layers is 18 MB a row at this shape, and
  // page faults are dear on this machine): reported apart, and the timed
  // calls are the ones a typing session makes after it.
  const auto first = std::chrono::steady_clock::now();
  scoreOnce();
  state.counters["first_call_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  const double cpuBefore = processCpuSeconds();
  for (auto _ : state) scoreOnce();
  state.counters["process_cpu_s"] = (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}

// Wall-clock time throughout (the work runs on the pool, not the timing
// thread alone). Registered shape by shape, thread count by thread count and kernel by
// kernel (names end in "/vnni" for the kernels of KernelChoice::fastest,
// "/avx2" and "/avx2rounded" for the AVX2 ones, "/exact" for the widest
// exact ones), so each model loads once per group.
void registerModelBenchmarks() {
  struct Run {
    int threads;
    int vnni;
  };
  const char* const suffixes[] = {"", "/vnni", "/avx2", "/avx2rounded", "/exact"};
  for (int model : {0, 1}) {
    for (const Run run : {Run{8, 0}, Run{2, 0}, Run{8, 1}, Run{2, 1}, Run{8, 2}, Run{2, 2}, Run{8, 3}, Run{2, 3},
                            Run{8, 4}, Run{2, 4}}) {
      const std::string suffix = suffixes[run.vnni];
      for (int length : {128, 512}) {
        benchmark::RegisterBenchmark(("BM_Prefill/" + std::string(kModelNames[model]) + suffix).c_str(), BM_Prefill)
            ->Args({model, run.threads, length, run.vnni})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
      }
      for (int rows : {1, 8}) {
        benchmark::RegisterBenchmark(("BM_Decode/" + std::string(kModelNames[model]) + suffix).c_str(), BM_Decode)
            ->Args({model, run.threads, rows, run.vnni})->Iterations(64)->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark(("BM_Score16Candidates/" + std::string(kModelNames[model]) + suffix).c_str(),
                                   BM_Score16Candidates)
          ->Args({model, run.threads, run.vnni})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
}

const bool registered = (registerModelBenchmarks(), true);

}  // namespace
}  // namespace brevanto
