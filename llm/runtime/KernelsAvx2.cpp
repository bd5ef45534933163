#include "llm/runtime/KernelPaths.h"

#include <immintrin.h>

#include <algorithm>

// The target is set after the includes: library code instantiated here keeps
// the baseline instruction set, so nothing of this file runs on a processor
// without AVX2 and FMA.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#endif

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
  thread_local WidenedGroups rowGroups;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    rowGroups.widen(w, r, 1);
    const float* scales = rowGroups.scales.data();
    const float* biases = rowGroups.biases.data();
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


// Σ bias_g · Σ rounded inputs of g, eight groups to a vector.
__attribute__((target("avx2,fma"))) inline float biasHalf(const float* biases, const float* sums, std::int64_t groups) {
  __m256 acc = _mm256_setzero_ps();
  std::int64_t g = 0;
  for (; g + 8 <= groups; g += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(biases + g), _mm256_loadu_ps(sums + g), acc);
  float rest = 0.0f;
  for (; g < groups; ++g) rest += biases[g] * sums[g];
  return horizontalSum(acc) + rest;
}

// Each group's integer sum is scaled by its weight scale × input step into
// one of two float sums (even and odd groups), so that one input row does
// not wait on a single chain of multiply-adds.
template <int Rows>
__attribute__((target("avx2,fma"))) void fusedAvx2RoundedRows(const VnniInputs& in, std::int64_t rowBlock,
                                                              std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocksPerGroup = w.groupSize / 64;
  const std::int64_t streamBytes = w.cols / 2;
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
  const std::int8_t* even[Rows];
  const std::int8_t* odd[Rows];
  const float* steps[Rows];
  const float* sums[Rows];
  for (int i = 0; i < Rows; ++i) {
    even[i] = in.even + (rowBlock + i) * streamBytes;
    odd[i] = in.odd + (rowBlock + i) * streamBytes;
    steps[i] = in.steps + (rowBlock + i) * groups;
    sums[i] = in.xsum + (rowBlock + i) * groups;
  }
  thread_local WidenedGroups rowGroups;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    rowGroups.widen(w, r, 1);
    const float* scales = rowGroups.scales.data();
    __m256 total[2][Rows];
    for (int i = 0; i < Rows; ++i) total[0][i] = total[1][i] = _mm256_setzero_ps();
    for (std::int64_t g = 0; g < groups; ++g) {
      __m256i acc[Rows];
      for (int i = 0; i < Rows; ++i) acc[i] = _mm256_setzero_si256();
      for (std::int64_t block = g * blocksPerGroup; block < (g + 1) * blocksPerGroup; ++block) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + block * 8));
        const __m256i low = _mm256_and_si256(v, nibbles);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles);
        for (int i = 0; i < Rows; ++i) {
          const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even[i] + block * 32));
          const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd[i] + block * 32));
          const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low, e), _mm256_maddubs_epi16(high, o));
          acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(pairs, ones));
        }
      }
      for (int i = 0; i < Rows; ++i) {
        __m256& sum = total[g & 1][i];
        sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[i]), _mm256_set1_ps(scales[g] * steps[i][g]), sum);
      }
    }
    const float* biases = rowGroups.biases.data();
    for (int i = 0; i < Rows; ++i) {
      in.y[(rowBlock + i) * w.rows + r] =
          horizontalSum(_mm256_add_ps(total[0][i], total[1][i])) + biasHalf(biases, sums[i], groups);
    }
  }
}


// The AVX2 panel GEMM for many input rows: a tile of 16 weight rows is
// unpacked into a panel laid out column by column ([cols][16], one input
// column's weights in two vectors), eight rows at a time through gathers of
// one word of each row, then every block of up to six input rows runs over
// it with twelve accumulators (of the 16 registers). The panel of a tile
// (96 KB at 1536 inputs) stays in the second-level cache.
constexpr int avx2PanelWidth = 16;

template <int Bits>
__attribute__((target("avx2,fma"))) void dequantizeAvx2Panel(const QuantizedMatrix& w, std::int64_t r0,
                                                            std::int64_t count, float* panel) {
  constexpr int perWord = 32 / Bits;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / perWord;
  const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
  const std::uint32_t* words = w.packed.data() + r0 * wordsPerRow;
  thread_local WidenedGroups tileGroups;
  tileGroups.widen(w, r0, count);
  const float* scales = tileGroups.scales.data();
  const float* biases = tileGroups.biases.data();
  for (int half = 0; half < 2; ++half) {
    // Lanes past the last row repeat it; their columns are never stored.
    alignas(32) std::int32_t rows[8];
    for (int lane = 0; lane < 8; ++lane) {
      rows[lane] = static_cast<std::int32_t>(std::min<std::int64_t>(half * 8 + lane, count - 1));
    }
    const __m256i rowIndex = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows));
    const __m256i wordOffsets = _mm256_mullo_epi32(rowIndex, _mm256_set1_epi32(static_cast<std::int32_t>(wordsPerRow)));
    const __m256i groupOffsets = _mm256_mullo_epi32(rowIndex, _mm256_set1_epi32(static_cast<std::int32_t>(groups)));
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m256 scale = _mm256_i32gather_ps(scales + g, groupOffsets, 4);
      const __m256 bias = _mm256_i32gather_ps(biases + g, groupOffsets, 4);
      for (std::int64_t word = g * wordsPerGroup; word < (g + 1) * wordsPerGroup; ++word) {
        __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(words + word), wordOffsets, 4);
        float* target = panel + word * perWord * avx2PanelWidth + half * 8;
        for (int k = 0; k < perWord; ++k) {
          const __m256 q = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
          _mm256_store_ps(target + k * avx2PanelWidth, _mm256_fmadd_ps(q, scale, bias));
          v = _mm256_srli_epi32(v, Bits);
        }
      }
    }
  }
}

template <int Rows>
__attribute__((target("avx2,fma"))) void avx2PanelProduct(const float* panel, std::int64_t cols, const float* x,
                                                          float* y, std::int64_t yStride, __m256i low, __m256i high) {
  __m256 acc0[Rows];
  __m256 acc1[Rows];
  for (int i = 0; i < Rows; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
  for (std::int64_t k = 0; k < cols; ++k) {
    const __m256 b0 = _mm256_load_ps(panel + k * avx2PanelWidth);
    const __m256 b1 = _mm256_load_ps(panel + k * avx2PanelWidth + 8);
    for (int i = 0; i < Rows; ++i) {
      const __m256 a = _mm256_broadcast_ss(x + i * cols + k);
      acc0[i] = _mm256_fmadd_ps(a, b0, acc0[i]);
      acc1[i] = _mm256_fmadd_ps(a, b1, acc1[i]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    _mm256_maskstore_ps(y + i * yStride, low, acc0[i]);
    _mm256_maskstore_ps(y + i * yStride + 8, high, acc1[i]);
  }
}

// Lanes below `count` set.
__attribute__((target("avx2"))) inline __m256i firstLanes(std::int64_t count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(count)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

}  // namespace

void widenHalvesAvx2(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out) {
  std::int64_t i = 0;
  if (format == ScaleFormat::float16) {
    for (; i + 8 <= n; i += 8) {
      _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i))));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i)));
      _mm256_storeu_ps(out + i, _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)));
    }
  }
  widenHalves(bits + i, format, n - i, out + i);
}

bool avx2PanelSuits(const QuantizedMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % (32 / w.bits) == 0 &&
         w.rows * w.wordsPerRow() < (std::int64_t{1} << 31);
}

void avx2PanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  const std::int64_t tiles = (w.rows + avx2PanelWidth - 1) / avx2PanelWidth;
  runOn(pool, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
    thread_local PanelBuffer panel;
    panel.resize(static_cast<std::size_t>(w.cols * avx2PanelWidth));
    for (std::int64_t t = t0; t < t1; ++t) {
      const std::int64_t r0 = t * avx2PanelWidth;
      const std::int64_t count = std::min<std::int64_t>(avx2PanelWidth, w.rows - r0);
      w.bits == 4 ? dequantizeAvx2Panel<4>(w, r0, count, panel.data())
                  : dequantizeAvx2Panel<8>(w, r0, count, panel.data());
      const __m256i low = firstLanes(count);
      const __m256i high = firstLanes(count - 8);
      forRowBlocks<6>(m, [&](std::int64_t i, auto rows) {
        avx2PanelProduct<decltype(rows)::value>(panel.data(), w.cols, x + i * w.cols, y + i * w.rows + r0, w.rows,
                                                low, high);
      });
    }
  });
}

bool avx2RoundedSuits(const QuantizedMatrix& w) { return w.bits == 4 && w.groupSize % 64 == 0; }

void fusedAvx2Rounded(const VnniInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedAvx2RoundedRows<decltype(rows)::value>(in, i, r0, r1); });
}

void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  in.weight->bits == 4 ? fusedAvx2Bits<4>(in, r0, r1) : fusedAvx2Bits<8>(in, r0, r1);
}

}  // namespace brevanto::llm::kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
