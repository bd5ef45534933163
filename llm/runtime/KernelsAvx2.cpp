#include "llm/runtime/KernelPaths.h"

#include <immintrin.h>

// The target is set after the includes: library code instantiated here keeps
// the baseline instruction set, so nothing of this file runs on a processor
// without AVX2 and FMA.
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace brevanto::llm::kernels {

namespace {

__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v) {
  __m128 low = _mm256_castps256_ps128(v);
  const __m128 high = _mm256_extractf128_ps(v, 1);
  low = _mm_add_ps(low, high);
  __m128 shuffled = _mm_movehdup_ps(low);
  __m128 sums = _mm_add_ps(low, shuffled);
  shuffled = _mm_movehl_ps(shuffled, sums);
  sums = _mm_add_ss(sums, shuffled);
  return _mm_cvtss_f32(sums);
}

// One block is eight words: 64 four-bit or 32 eight-bit inputs. Shifting the
// eight words right by k·bits puts input 8·w + k (resp. 4·w + k) of every
// word w in one lane, which is why the inputs were permuted beforehand.
template <int Bits, int Rows>
__attribute__((target("avx2,fma"))) void fusedAvx2Rows(const FusedInputs& in, std::int64_t rowBlock,
                                                       std::int64_t r0, std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 8 * perWord;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocksPerGroup = w.groupSize / perBlock;
  const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
  const float* xp[Rows];
  const float* xsum[Rows];
  for (int i = 0; i < Rows; ++i) {
    xp[i] = in.xp + (rowBlock + i) * w.cols;
    xsum[i] = in.xsum + (rowBlock + i) * groups;
  }
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    const float* scales = w.scales.data() + r * groups;
    const float* biases = w.biases.data() + r * groups;
    __m256 total[Rows];
    float biasTerm[Rows];
    for (int i = 0; i < Rows; ++i) {
      total[i] = _mm256_setzero_ps();
      biasTerm[i] = 0.0f;
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      __m256 acc[Rows];
      for (int i = 0; i < Rows; ++i) acc[i] = _mm256_setzero_ps();
      for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
        const std::int64_t block = g * blocksPerGroup + b;
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + block * 8));
        for (int k = 0; k < perWord; ++k) {
          const __m256 q = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
          for (int i = 0; i < Rows; ++i) {
            acc[i] = _mm256_fmadd_ps(q, _mm256_loadu_ps(xp[i] + block * perBlock + k * 8), acc[i]);
          }
          v = _mm256_srli_epi32(v, Bits);
        }
      }
      const __m256 scale = _mm256_set1_ps(scales[g]);
      for (int i = 0; i < Rows; ++i) {
        total[i] = _mm256_fmadd_ps(acc[i], scale, total[i]);
        biasTerm[i] += biases[g] * xsum[i][g];
      }
    }
    for (int i = 0; i < Rows; ++i) in.y[(rowBlock + i) * w.rows + r] = horizontalSum(total[i]) + biasTerm[i];
  }
}

template <int Bits>
void fusedAvx2Bits(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedAvx2Rows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}

}  // namespace

void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  in.weight->bits == 4 ? fusedAvx2Bits<4>(in, r0, r1) : fusedAvx2Bits<8>(in, r0, r1);
}

}  // namespace brevanto::llm::kernels

#pragma GCC pop_options
