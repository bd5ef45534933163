// The quantised matrix kernels alone, on one thread and a weight that the
// second-level cache holds (256 × 1536, 4-bit, groups of 64: 216 KB), so the
// figure is the kernel's arithmetic rather than the memory's or the pool's:
// `weights_per_s` (G multiply-adds a second). Arguments: the kernel (0 the
// default, 1 the exact AVX2, 2 the AVX2 rounding, 3 the widest exact, 4 the
// VNNI rounding), then the input rows (1 and 4: decoding; 64: prefill).
// Kernels the processor lacks are skipped with a message.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "llm/runtime/Kernels.h"
#include "llm/runtime/QuantizedMatrix.h"

namespace brevanto {
namespace {

llm::KernelChoice benchedKernel(std::int64_t code) {
  switch (code) {
    case 1: return llm::KernelChoice::avx2;
    case 2: return llm::KernelChoice::avx2Rounded;
    case 3: return llm::KernelChoice::exact;
    case 4: return llm::KernelChoice::avx512Vnni;
    default: return llm::KernelChoice::automatic;
  }
}

// False, with the benchmark skipped, where the processor lacks the kernel
// (the default and the exact choice resolve to what it has).
bool runsHere(benchmark::State& state, llm::KernelChoice kernel) {
  if (kernel == llm::KernelChoice::automatic || kernel == llm::KernelChoice::exact ||
      llm::resolvedKernel(kernel) == kernel) {
    return true;
  }
  state.SkipWithError("this processor lacks the kernel");
  return false;
}

void BM_QuantizedMatmul(benchmark::State& state) {
  const llm::KernelChoice kernel = benchedKernel(state.range(0));
  const std::int64_t m = state.range(1);
  if (!runsHere(state, kernel)) return;
  constexpr std::int64_t rows = 256;
  constexpr std::int64_t cols = 1536;
  std::mt19937 engine(1);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> weights(static_cast<std::size_t>(rows * cols));
  for (float& w : weights) w = normal(engine);
  const auto q = llm::QuantizedMatrix::quantize(weights.data(), rows, cols, 4, 64);
  std::vector<float> x(static_cast<std::size_t>(m * cols));
  for (float& v : x) v = normal(engine);
  std::vector<float> y(static_cast<std::size_t>(m * rows));
  for (auto _ : state) {
    llm::quantizedMatmul(q, x.data(), m, y.data(), nullptr, kernel);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["weights_per_s"] = benchmark::Counter(static_cast<double>(rows * cols * m) * 1e-9 *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK(BM_QuantizedMatmul)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 4, 64}})
    ->ArgNames({"kernel", "rows"})
    ->MinTime(0.2);


// The kernels on weights that no cache holds: products of one input row
// over matrices of the 1.5B shape's MLP (8960 × 1536, 7.7 MB each), 64 of
// them (about 500 MB) taken in turn, on a pool of 1, 2 or 8 threads. The
// figure is weight bytes read a second, to set beside BM_MemoryBandwidth
// at the same threads: how much of the memory's rate the kernel's reading
// of its rows gets. Arguments: the kernel (as above), the threads.
void BM_ColdMatmul(benchmark::State& state) {
  const llm::KernelChoice kernel = benchedKernel(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  if (!runsHere(state, kernel)) return;
  constexpr std::int64_t rows = 8960;
  constexpr std::int64_t cols = 1536;
  constexpr int count = 64;
  static std::vector<llm::QuantizedMatrix> matrices = [] {
    std::mt19937 engine(2);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> weights(static_cast<std::size_t>(rows * cols));
    for (float& w : weights) w = normal(engine);
    const auto first = llm::QuantizedMatrix::quantize(weights.data(), rows, cols, 4, 64);
    return std::vector<llm::QuantizedMatrix>(count, first);
  }();
  llm::ComputePool pool(threads);
  std::mt19937 engine(3);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> x(cols);
  for (float& v : x) v = normal(engine);
  std::vector<float> y(rows);
  std::size_t next = 0;
  for (auto _ : state) {
    llm::quantizedMatmul(matrices[next], x.data(), 1, y.data(), &pool, kernel);
    next = (next + 1) % matrices.size();
    benchmark::DoNotOptimize(y.data());
  }
  const double bytes = static_cast<double>(matrices[0].packedBytes() + matrices[0].groupBytes());
  state.counters["weight_GB_per_s"] =
      benchmark::Counter(bytes * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ColdMatmul)
    ->ArgsProduct({{0, 2}, {1, 2, 8}})
    ->ArgNames({"kernel", "threads"})
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
