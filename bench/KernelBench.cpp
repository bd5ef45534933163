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

void BM_QuantizedMatmul(benchmark::State& state) {
  const llm::KernelChoice kernel = benchedKernel(state.range(0));
  const std::int64_t m = state.range(1);
  if (kernel != llm::KernelChoice::automatic && kernel != llm::KernelChoice::exact &&
      llm::resolvedKernel(kernel) != kernel) {
    state.SkipWithError("this processor lacks the kernel");
    return;
  }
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

}  // namespace
}  // namespace brevanto
