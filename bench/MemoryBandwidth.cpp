#include "bench/MemoryBandwidth.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>

#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/Kernels.h"

namespace brevanto {

namespace {

// Streaming read of a buffer far larger than the caches, split over the
// runtime's compute pool: the bandwidth limit decoding is measured against.
// The best of reads with word-sized loads and with the widest vector loads
// the processor has (which the kernels use): which of them keeps the
// memory system busier differs with the number of threads.
// GCC 12 reports its own AVX-512 headers' deliberately undefined vectors
// (bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) std::uint64_t sumAvx512(const std::uint64_t* words, std::int64_t begin,
                                                           std::int64_t end) {
  __m512i a = _mm512_setzero_si512();
  __m512i b = _mm512_setzero_si512();
  std::int64_t i = begin;
  for (; i + 16 <= end; i += 16) {
    a = _mm512_add_epi64(a, _mm512_loadu_si512(words + i));
    b = _mm512_add_epi64(b, _mm512_loadu_si512(words + i + 8));
  }
  std::uint64_t sum = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b)));
  for (; i < end; ++i) sum += words[i];
  return sum;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((target("avx2"))) std::uint64_t sumAvx2(const std::uint64_t* words, std::int64_t begin,
                                                      std::int64_t end) {
  __m256i a = _mm256_setzero_si256();
  __m256i b = _mm256_setzero_si256();
  std::int64_t i = begin;
  for (; i + 8 <= end; i += 8) {
    a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)));
    b = _mm256_add_epi64(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 4)));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(a, b));
  std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < end; ++i) sum += words[i];
  return sum;
}

}  // namespace

double measuredBandwidth(int threads) {
  static std::map<int, double> measured;
  if (auto it = measured.find(threads); it != measured.end()) return it->second;
  const std::size_t words = (std::size_t{1} << 30) / sizeof(std::uint64_t);  // 1 GiB
  llm::AlignedVector<std::uint64_t> buffer(words, 1);
  llm::ComputePool pool(threads);
  const bool avx512 = llm::cpuHasAvx512();
  const bool avx2 = llm::cpuHasAvx2();
  double best = 0.0;
  for (int round = 0; round < 10; ++round) {
    const bool vector = round % 2 == 1;
    std::atomic<std::uint64_t> total = 0;
    const auto start = std::chrono::steady_clock::now();
    pool.parallelFor(static_cast<std::int64_t>(words), 1 << 20, [&](std::int64_t begin, std::int64_t end) {
      std::uint64_t sum = 0;
      if (vector && avx512) {
        sum = sumAvx512(buffer.data(), begin, end);
      } else if (vector && avx2) {
        sum = sumAvx2(buffer.data(), begin, end);
      } else {
        for (std::int64_t i = begin; i < end; ++i) sum += buffer[static_cast<std::size_t>(i)];
      }
      total += sum;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(total.load());
    best = std::max(best, static_cast<double>(words * sizeof(std::uint64_t)) / seconds);
  }
  measured[threads] = best;
  return best;
}

}  // namespace brevanto
