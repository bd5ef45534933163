#include "llm/runtime/Kernels.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "llm/runtime/AlignedVector.h"

namespace brevanto::llm {

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

bool cpuHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

bool cpuHasAvx512Vnni() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vnni");
  return has;
}

KernelChoice resolvedKernel(KernelChoice choice) {
  if (choice == KernelChoice::fastest) {
    return cpuHasAvx512Vnni() ? KernelChoice::avx512Vnni : resolvedKernel(KernelChoice::automatic);
  }
  if (choice == KernelChoice::avx512Vnni && !cpuHasAvx512Vnni()) return resolvedKernel(KernelChoice::automatic);
  if (choice == KernelChoice::automatic) {
    if (cpuHasAvx512()) return KernelChoice::avx512;
    return cpuHasAvx2() ? KernelChoice::avx2 : KernelChoice::scalar;
  }
  if (choice == KernelChoice::avx512 && !cpuHasAvx512()) return resolvedKernel(KernelChoice::automatic);
  if (choice == KernelChoice::avx2 && !cpuHasAvx2()) return KernelChoice::scalar;
  return choice;
}

void pinBlasToOneThread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

namespace {

bool usesAvx512(KernelChoice resolved) {
  return resolved == KernelChoice::avx512 || resolved == KernelChoice::avx512Vnni;
}

// Calls body(i, rows) for input rows i, i + 1, …, i + rows − 1 in blocks of
// `Block` and then the remainder, with `rows` a compile-time constant (the
// kernels keep one accumulator per row in registers).
template <int Rows, typename Body>
void remainderBlock(std::int64_t i, std::int64_t left, Body& body) {
  if constexpr (Rows > 0) {
    if (left == Rows) {
      body(i, std::integral_constant<int, Rows>{});
    } else {
      remainderBlock<Rows - 1>(i, left, body);
    }
  }
}

template <int Block, typename Body>
void forRowBlocks(std::int64_t m, Body&& body) {
  std::int64_t i = 0;
  for (; i + Block <= m; i += Block) body(i, std::integral_constant<int, Block>{});
  remainderBlock<Block - 1>(i, m - i, body);
}

// fn(begin, end) over [0, count): on the pool when there is one.
void runOn(ComputePool* pool, std::int64_t count, std::int64_t grain,
           const std::function<void(std::int64_t, std::int64_t)>& fn) {
  if (pool) {
    pool->parallelFor(count, grain, fn);
  } else {
    fn(0, count);
  }
}

struct FusedInputs {
  const QuantizedMatrix* weight;
  const float* x;       // m × cols, as given
  const float* xp;      // m × cols, permuted to the word layout (AVX2 only)
  const float* xsum;    // m × groups: sum of each group's inputs
  std::int64_t m;
  float* y;
};

void fusedScalar(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const int perWord = 32 / w.bits;
  const std::uint32_t mask = (1u << w.bits) - 1u;
  std::vector<float> levels(static_cast<std::size_t>(w.groupSize));
  std::vector<float> acc(static_cast<std::size_t>(in.m));
  for (std::int64_t r = r0; r < r1; ++r) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    for (std::int64_t g = 0; g < groups; ++g) {
      for (int j = 0; j < w.groupSize; ++j) {
        const std::int64_t column = g * w.groupSize + j;
        levels[static_cast<std::size_t>(j)] =
            static_cast<float>((words[column / perWord] >> (w.bits * (column % perWord))) & mask);
      }
      const float scale = w.scales[static_cast<std::size_t>(r * groups + g)];
      const float bias = w.biases[static_cast<std::size_t>(r * groups + g)];
      for (std::int64_t i = 0; i < in.m; ++i) {
        const float* xs = in.x + i * w.cols + g * w.groupSize;
        float dot = 0.0f;
        for (int j = 0; j < w.groupSize; ++j) dot += levels[static_cast<std::size_t>(j)] * xs[j];
        acc[static_cast<std::size_t>(i)] += scale * dot + bias * in.xsum[i * groups + g];
      }
    }
    for (std::int64_t i = 0; i < in.m; ++i) in.y[i * w.rows + r] = acc[static_cast<std::size_t>(i)];
  }
}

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
void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedAvx2Rows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}

// GCC 12 reports its own AVX-512 headers' deliberately undefined vectors
// (bug 105593); nothing of ours is uninitialised here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The weight scales of a 16-word block's lanes: the one group it lies in,
// or, when it holds two groups, the first for lanes 0–7 and the second for
// lanes 8–15.
__attribute__((target("avx512f"))) inline __m512 blockScales(const float* scales, bool split, std::int64_t group) {
  if (split) return _mm512_mask_mov_ps(_mm512_set1_ps(scales[group]), 0xff00, _mm512_set1_ps(scales[group + 1]));
  return _mm512_set1_ps(scales[group]);
}

// One output: the lanes' sum plus the bias half, Σ bias_g · Σ inputs of g,
// sixteen groups to a vector.
__attribute__((target("avx512f"))) inline float finishOutput(__m512 total, const float* biases, const float* xsum,
                                                             std::int64_t groups) {
  std::int64_t g = 0;
  for (; g + 16 <= groups; g += 16) total = _mm512_fmadd_ps(_mm512_loadu_ps(biases + g), _mm512_loadu_ps(xsum + g), total);
  float biasTerm = 0.0f;
  for (; g < groups; ++g) biasTerm += biases[g] * xsum[g];
  return _mm512_reduce_add_ps(total) + biasTerm;
}

// The lowest level of each lane as a float. A 4-bit level indexes a table
// of the 16 levels (the permute reads only an index's low 4 bits): one
// instruction for the mask and the conversion.
template <int Bits>
__attribute__((target("avx512f"))) inline __m512 lowLevels(__m512i v, __m512i mask, __m512 levels) {
  if constexpr (Bits == 4) {
    return _mm512_permutexvar_ps(v, levels);
  } else {
    return _mm512_cvtepi32_ps(_mm512_and_si512(v, mask));
  }
}

// The same over sixteen words: 128 four-bit or 64 eight-bit inputs. A block
// holds whole groups, or two groups side by side (lanes 0–7 and 8–15) when
// a group is half a block; each block's sum is scaled on its own.
//
// One input row leaves little to overlap: a block's eight products form one
// chain of dependent multiply-adds, and the core would wait on their
// latency. So few rows run two blocks at a time, each in two chains (even
// and odd levels of the word), four chains a row: about a third more weights
// a cycle at one row than one chain a block.
template <int Bits, int Rows>
__attribute__((target("avx512f"))) void fusedAvx512Rows(const FusedInputs& in, std::int64_t rowBlock,
                                                       std::int64_t r0, std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 16 * perWord;
  constexpr bool paired = Rows <= 2;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const bool split = w.groupSize * 2 == perBlock;
  const std::int64_t blocks = w.cols / perBlock;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto groupOf = [&](std::int64_t block) { return split ? 2 * block : block * perBlock / w.groupSize; };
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
    __m512 total[Rows];
    for (int i = 0; i < Rows; ++i) total[i] = _mm512_setzero_ps();
    std::int64_t block = 0;
    if constexpr (paired) {
      __m512 second[Rows];
      for (int i = 0; i < Rows; ++i) second[i] = _mm512_setzero_ps();
      for (; block + 2 <= blocks; block += 2) {
        __m512i v = _mm512_loadu_si512(words + block * 16);
        __m512i u = _mm512_loadu_si512(words + block * 16 + 16);
        __m512 a0[Rows], a1[Rows], c0[Rows], c1[Rows];
        for (int i = 0; i < Rows; ++i) a0[i] = a1[i] = c0[i] = c1[i] = _mm512_setzero_ps();
        for (int k = 0; k < perWord; k += 2) {
          const __m512 qv0 = lowLevels<Bits>(v, mask, levels);
          const __m512 qu0 = lowLevels<Bits>(u, mask, levels);
          const __m512 qv1 = lowLevels<Bits>(_mm512_srli_epi32(v, Bits), mask, levels);
          const __m512 qu1 = lowLevels<Bits>(_mm512_srli_epi32(u, Bits), mask, levels);
          for (int i = 0; i < Rows; ++i) {
            const float* x0 = xp[i] + block * perBlock + k * 16;
            const float* x1 = x0 + perBlock;
            a0[i] = _mm512_fmadd_ps(qv0, _mm512_loadu_ps(x0), a0[i]);
            c0[i] = _mm512_fmadd_ps(qu0, _mm512_loadu_ps(x1), c0[i]);
            a1[i] = _mm512_fmadd_ps(qv1, _mm512_loadu_ps(x0 + 16), a1[i]);
            c1[i] = _mm512_fmadd_ps(qu1, _mm512_loadu_ps(x1 + 16), c1[i]);
          }
          v = _mm512_srli_epi32(v, 2 * Bits);
          u = _mm512_srli_epi32(u, 2 * Bits);
        }
        const __m512 scale0 = blockScales(scales, split, groupOf(block));
        const __m512 scale1 = blockScales(scales, split, groupOf(block + 1));
        for (int i = 0; i < Rows; ++i) {
          total[i] = _mm512_fmadd_ps(_mm512_add_ps(a0[i], a1[i]), scale0, total[i]);
          second[i] = _mm512_fmadd_ps(_mm512_add_ps(c0[i], c1[i]), scale1, second[i]);
        }
      }
      for (int i = 0; i < Rows; ++i) total[i] = _mm512_add_ps(total[i], second[i]);
    }
    for (; block < blocks; ++block) {
      __m512i v = _mm512_loadu_si512(words + block * 16);
      __m512 acc[Rows];
      for (int i = 0; i < Rows; ++i) acc[i] = _mm512_setzero_ps();
      for (int k = 0; k < perWord; ++k) {
        const __m512 q = lowLevels<Bits>(v, mask, levels);
        for (int i = 0; i < Rows; ++i) {
          acc[i] = _mm512_fmadd_ps(q, _mm512_loadu_ps(xp[i] + block * perBlock + k * 16), acc[i]);
        }
        v = _mm512_srli_epi32(v, Bits);
      }
      const __m512 scale = blockScales(scales, split, groupOf(block));
      for (int i = 0; i < Rows; ++i) total[i] = _mm512_fmadd_ps(acc[i], scale, total[i]);
    }
    for (int i = 0; i < Rows; ++i) in.y[(rowBlock + i) * w.rows + r] = finishOutput(total[i], biases, xsum[i], groups);
  }
}

// One input row against `Ways` weight rows at a time: each input vector is
// loaded once for all of them. A wide input (the 8960 of a down projection,
// 35 KB as floats) does not stay in the first-level cache, and reading it
// once per weight row cost more than the weights themselves. A row's sum
// runs in the same order whatever `Ways` is, so outputs do not depend on
// how the pool cut the rows.
template <int Bits, int Ways>
__attribute__((target("avx512f"))) void fusedAvx512WeightRows(const FusedInputs& in, std::int64_t r0,
                                                              std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 16 * perWord;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const bool split = w.groupSize * 2 == perBlock;
  const std::int64_t blocks = w.cols / perBlock;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto groupOf = [&](std::int64_t block) { return split ? 2 * block : block * perBlock / w.groupSize; };
  for (std::int64_t r = r0; r + Ways <= r1; r += Ways) {
    __m512 total[Ways];
    for (int j = 0; j < Ways; ++j) total[j] = _mm512_setzero_ps();
    for (std::int64_t block = 0; block < blocks; ++block) {
      __m512i v[Ways];
      __m512 acc[Ways];
      for (int j = 0; j < Ways; ++j) {
        v[j] = _mm512_loadu_si512(w.packed.data() + (r + j) * wordsPerRow + block * 16);
        acc[j] = _mm512_setzero_ps();
      }
      const float* x = in.xp + block * perBlock;
      for (int k = 0; k < perWord; ++k) {
        const __m512 xk = _mm512_loadu_ps(x + k * 16);
        for (int j = 0; j < Ways; ++j) {
          acc[j] = _mm512_fmadd_ps(lowLevels<Bits>(v[j], mask, levels), xk, acc[j]);
          v[j] = _mm512_srli_epi32(v[j], Bits);
        }
      }
      const std::int64_t group = groupOf(block);
      for (int j = 0; j < Ways; ++j) {
        total[j] = _mm512_fmadd_ps(acc[j], blockScales(w.scales.data() + (r + j) * groups, split, group), total[j]);
      }
    }
    for (int j = 0; j < Ways; ++j) {
      in.y[r + j] = finishOutput(total[j], w.biases.data() + (r + j) * groups, in.xsum, groups);
    }
  }
}

// Inputs wider than this (in floats) take the weight-row blocking at one
// input row; narrower ones stay in the first-level cache, where the paired
// blocks of fusedAvx512Rows are faster.
constexpr std::int64_t wideInputColumns = 4096;

// Up to eight input rows share each decoded word; more accumulators than
// that would not fit the 32 vector registers.
template <int Bits>
void fusedAvx512(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  if (in.m == 1 && in.weight->cols > wideInputColumns) {
    constexpr int ways = 4;
    const std::int64_t whole = r0 + (r1 - r0) / ways * ways;
    fusedAvx512WeightRows<Bits, ways>(in, r0, whole);
    fusedAvx512WeightRows<Bits, 1>(in, whole, r1);
    return;
  }
  forRowBlocks<8>(in.m, [&](std::int64_t i, auto rows) { fusedAvx512Rows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}

// The compute-bound path of many input rows on AVX-512: a tile of 32 weight
// rows is dequantised into a panel laid out column by column ([cols][32],
// so one input column's 32 weights are two vectors), then every block of up
// to 8 input rows runs over it with 16 accumulators. The panel of one tile
// (128 KB at 1024 inputs) stays in the L2 cache while all input rows pass.
constexpr int panelWidth = 32;

template <int Bits>
__attribute__((target("avx512f"))) void dequantizePanel(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count,
                                                        float* panel) {
  constexpr int perWord = 32 / Bits;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / perWord;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const std::uint32_t* words = w.packed.data() + r0 * wordsPerRow;
  const float* scales = w.scales.data() + r0 * groups;
  const float* biases = w.biases.data() + r0 * groups;
  for (int half = 0; half < 2; ++half) {
    // Lanes past the last row repeat it; their columns are never stored.
    alignas(64) std::int32_t rows[16];
    for (int lane = 0; lane < 16; ++lane) {
      rows[lane] = static_cast<std::int32_t>(std::min<std::int64_t>(half * 16 + lane, count - 1));
    }
    const __m512i rowIndex = _mm512_load_si512(rows);
    const __m512i wordOffsets = _mm512_mullo_epi32(rowIndex, _mm512_set1_epi32(static_cast<std::int32_t>(wordsPerRow)));
    const __m512i groupOffsets = _mm512_mullo_epi32(rowIndex, _mm512_set1_epi32(static_cast<std::int32_t>(groups)));
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m512 scale = _mm512_i32gather_ps(groupOffsets, scales + g, 4);
      const __m512 bias = _mm512_i32gather_ps(groupOffsets, biases + g, 4);
      for (std::int64_t word = g * wordsPerGroup; word < (g + 1) * wordsPerGroup; ++word) {
        __m512i v = _mm512_i32gather_epi32(wordOffsets, words + word, 4);
        float* target = panel + word * perWord * panelWidth + half * 16;
        for (int k = 0; k < perWord; ++k) {
          const __m512 q = _mm512_cvtepi32_ps(_mm512_and_si512(v, mask));
          _mm512_store_ps(target + k * panelWidth, _mm512_fmadd_ps(q, scale, bias));
          v = _mm512_srli_epi32(v, Bits);
        }
      }
    }
  }
}

template <int Rows>
__attribute__((target("avx512f"))) void panelProduct(const float* panel, std::int64_t cols, const float* x, float* y,
                                                     std::int64_t yStride, __mmask16 low, __mmask16 high) {
  __m512 acc0[Rows];
  __m512 acc1[Rows];
  for (int i = 0; i < Rows; ++i) {
    acc0[i] = _mm512_setzero_ps();
    acc1[i] = _mm512_setzero_ps();
  }
  for (std::int64_t k = 0; k < cols; ++k) {
    const __m512 b0 = _mm512_load_ps(panel + k * panelWidth);
    const __m512 b1 = _mm512_load_ps(panel + k * panelWidth + 16);
    for (int i = 0; i < Rows; ++i) {
      const __m512 a = _mm512_set1_ps(x[i * cols + k]);
      acc0[i] = _mm512_fmadd_ps(a, b0, acc0[i]);
      acc1[i] = _mm512_fmadd_ps(a, b1, acc1[i]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    _mm512_mask_storeu_ps(y + i * yStride, low, acc0[i]);
    _mm512_mask_storeu_ps(y + i * yStride + 16, high, acc1[i]);
  }
}

// The VNNI form of the fused kernel. A block is sixteen words, as in the
// AVX-512 kernel; each 32-bit lane multiplies its word's four bytes with
// four 8-bit inputs and sums them (vpdpbusd: unsigned weights, signed
// inputs). A 4-bit word splits into its even and its odd nibbles, so the
// quantised inputs are stored in that order. Each block's lanes carry the
// product of their group's weight scale and input step.
struct VnniInputs {
  const QuantizedMatrix* weight;
  const std::int8_t* even;    // m × cols/2 (4-bit) or m × cols (8-bit: all inputs)
  const std::int8_t* odd;     // m × cols/2 (4-bit only)
  const float* steps;         // m × blocks × 16: the input step of each lane's group
  const float* xsum;          // m × groups
  std::int64_t m;
  float* y;
};

template <int Bits, int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void fusedVnniRows(const VnniInputs& in, std::int64_t rowBlock,
                                                                         std::int64_t r0, std::int64_t r1) {
  constexpr int blockColumns = Bits == 4 ? 128 : 64;
  constexpr int bytesPerBlock = Bits == 4 ? 64 : 64;  // per input stream
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocks = w.cols / blockColumns;
  const std::int64_t streamBytes = Bits == 4 ? w.cols / 2 : w.cols;
  const bool split = w.groupSize * 2 == blockColumns;
  const __m512i nibbles = _mm512_set1_epi8(0x0f);
  const std::int8_t* even[Rows];
  const std::int8_t* odd[Rows];
  const float* steps[Rows];
  const float* xsum[Rows];
  for (int i = 0; i < Rows; ++i) {
    even[i] = in.even + (rowBlock + i) * streamBytes;
    odd[i] = Bits == 4 ? in.odd + (rowBlock + i) * streamBytes : nullptr;
    steps[i] = in.steps + (rowBlock + i) * blocks * 16;
    xsum[i] = in.xsum + (rowBlock + i) * groups;
  }
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    const float* scales = w.scales.data() + r * groups;
    const float* biases = w.biases.data() + r * groups;
    __m512 total[Rows];
    for (int i = 0; i < Rows; ++i) total[i] = _mm512_setzero_ps();
    for (std::int64_t b = 0; b < blocks; ++b) {
      const __m512i v = _mm512_loadu_si512(words + b * 16);
      const __m512 scale = blockScales(scales, split, split ? 2 * b : b * blockColumns / w.groupSize);
      if constexpr (Bits == 4) {
        const __m512i low = _mm512_and_si512(v, nibbles);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi32(v, 4), nibbles);
        for (int i = 0; i < Rows; ++i) {
          __m512i acc = _mm512_dpbusd_epi32(_mm512_setzero_si512(), low, _mm512_loadu_si512(even[i] + b * bytesPerBlock));
          acc = _mm512_dpbusd_epi32(acc, high, _mm512_loadu_si512(odd[i] + b * bytesPerBlock));
          total[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc), _mm512_mul_ps(scale, _mm512_loadu_ps(steps[i] + b * 16)),
                                     total[i]);
        }
      } else {
        for (int i = 0; i < Rows; ++i) {
          const __m512i acc =
              _mm512_dpbusd_epi32(_mm512_setzero_si512(), v, _mm512_loadu_si512(even[i] + b * bytesPerBlock));
          total[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc), _mm512_mul_ps(scale, _mm512_loadu_ps(steps[i] + b * 16)),
                                     total[i]);
        }
      }
    }
    for (int i = 0; i < Rows; ++i) in.y[(rowBlock + i) * w.rows + r] = finishOutput(total[i], biases, xsum[i], groups);
  }
}

template <int Bits>
void fusedVnni(const VnniInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedVnniRows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}

bool vnniSuits(const QuantizedMatrix& w) {
  if (w.bits == 4) return w.cols % 128 == 0 && (w.groupSize == 64 || w.groupSize % 128 == 0);
  if (w.bits == 8) return w.cols % 64 == 0 && (w.groupSize == 32 || w.groupSize % 64 == 0);
  return false;
}

// Rounds each group of each input row to 8-bit steps of max|x| / 127, in the
// byte order of the VNNI kernel, with each block's lane steps.
struct QuantizedInputs {
  AlignedVector<std::int8_t> even, odd;  // whole lines for the kernel's loads
  AlignedVector<float> steps;
  std::vector<float> sums;  // m × groups: sums of the rounded inputs
};

QuantizedInputs quantizeInputs(const QuantizedMatrix& w, const float* x, std::int64_t m) {
  const int blockColumns = w.bits == 4 ? 128 : 64;
  const std::int64_t blocks = w.cols / blockColumns;
  const std::int64_t groups = w.groupsPerRow();
  QuantizedInputs out;
  const std::int64_t streamBytes = w.bits == 4 ? w.cols / 2 : w.cols;
  out.even.resize(static_cast<std::size_t>(m * streamBytes));
  if (w.bits == 4) out.odd.resize(out.even.size());
  out.steps.resize(static_cast<std::size_t>(m * blocks * 16));
  out.sums.resize(static_cast<std::size_t>(m * groups));
  std::vector<float> groupSteps(static_cast<std::size_t>(groups));
  for (std::int64_t i = 0; i < m; ++i) {
    const float* row = x + i * w.cols;
    for (std::int64_t g = 0; g < groups; ++g) {
      float peak = 0.0f;
      for (int j = 0; j < w.groupSize; ++j) peak = std::max(peak, std::fabs(row[g * w.groupSize + j]));
      groupSteps[static_cast<std::size_t>(g)] = peak / 127.0f;
    }
    auto level = [&](std::int64_t column) {
      const float step = groupSteps[static_cast<std::size_t>(column / w.groupSize)];
      return static_cast<std::int8_t>(step > 0.0f ? std::nearbyint(row[column] / step) : 0.0f);
    };
    for (std::int64_t g = 0; g < groups; ++g) {
      int total = 0;
      for (int j = 0; j < w.groupSize; ++j) total += level(g * w.groupSize + j);
      out.sums[static_cast<std::size_t>(i * groups + g)] = static_cast<float>(total) * groupSteps[static_cast<std::size_t>(g)];
    }
    std::int8_t* even = out.even.data() + i * streamBytes;
    if (w.bits == 4) {
      // Word k holds columns 8k … 8k+7; its even nibbles 8k, 8k+2, 8k+4, 8k+6.
      std::int8_t* odd = out.odd.data() + i * streamBytes;
      for (std::int64_t word = 0; word < w.cols / 8; ++word) {
        for (int j = 0; j < 4; ++j) {
          even[word * 4 + j] = level(word * 8 + 2 * j);
          odd[word * 4 + j] = level(word * 8 + 2 * j + 1);
        }
      }
    } else {
      for (std::int64_t column = 0; column < w.cols; ++column) even[column] = level(column);
    }
    for (std::int64_t b = 0; b < blocks; ++b) {
      for (int lane = 0; lane < 16; ++lane) {
        const std::int64_t column = b * blockColumns + lane * (blockColumns / 16);
        out.steps[static_cast<std::size_t>((i * blocks + b) * 16 + lane)] =
            groupSteps[static_cast<std::size_t>(column / w.groupSize)];
      }
    }
  }
  return out;
}

using PanelBuffer = std::vector<float, AlignedAllocator<float>>;

// y[m × count] (row stride yStride) = x · W[r0 .. r0 + count)ᵀ, count ≤ 32.
void panelTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const float* x, std::int64_t m,
               float* y, std::int64_t yStride, PanelBuffer& panel) {
  panel.resize(static_cast<std::size_t>(w.cols * panelWidth));
  w.bits == 4 ? dequantizePanel<4>(w, r0, count, panel.data()) : dequantizePanel<8>(w, r0, count, panel.data());
  const auto low = static_cast<__mmask16>(count >= 16 ? 0xffff : (1u << count) - 1u);
  const auto high = static_cast<__mmask16>(count <= 16 ? 0 : count >= 32 ? 0xffff : (1u << (count - 16)) - 1u);
  forRowBlocks<8>(m, [&](std::int64_t i, auto rows) {
    panelProduct<decltype(rows)::value>(panel.data(), w.cols, x + i * w.cols, y + i * yStride, yStride, low, high);
  });
}

// tile(r0, count) for every tile of up to 32 weight rows, on the pool.
template <typename Tile>
void overPanelTiles(std::int64_t rows, ComputePool* pool, Tile tile) {
  runOn(pool, (rows + panelWidth - 1) / panelWidth, 1, [&](std::int64_t t0, std::int64_t t1) {
    for (std::int64_t t = t0; t < t1; ++t) tile(t * panelWidth, std::min<std::int64_t>(panelWidth, rows - t * panelWidth));
  });
}

void panelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  overPanelTiles(w.rows, pool, [&](std::int64_t r0, std::int64_t count) {
    thread_local PanelBuffer panel;
    panelTile(w, r0, count, x, m, y + r0, w.rows, panel);
  });
}

bool panelSuits(const QuantizedMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % (32 / w.bits) == 0 &&
         w.rows * w.wordsPerRow() < (std::int64_t{1} << 31);
}

// The VNNI form of the panel GEMM. A tile of 32 weight rows becomes a panel
// of their integer levels, four columns of a row in one 32-bit lane
// ([cols / 4][32 rows][4 bytes]), with the rows' scales and biases per group;
// the input rows are rounded per group as for the fused VNNI kernel. Per
// group, integer dot products accumulate in 32-bit lanes, and the group's
// scale × input step and bias × input sum fold them into the float output.
struct VnniPanel {
  std::vector<std::uint8_t, AlignedAllocator<std::uint8_t>> levels;
  std::vector<float, AlignedAllocator<float>> scales;  // groups × 32
  std::vector<float, AlignedAllocator<float>> biases;  // groups × 32
};

__attribute__((target("bmi2"))) void fillVnniPanel(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count,
                                                   VnniPanel& panel) {
  const std::int64_t quads = w.cols / 4;
  const std::int64_t groups = w.groupsPerRow();
  panel.levels.resize(static_cast<std::size_t>(quads * panelWidth * 4));
  panel.scales.resize(static_cast<std::size_t>(groups * panelWidth));
  panel.biases.resize(panel.scales.size());
  auto* lanes = reinterpret_cast<std::uint32_t*>(panel.levels.data());
  for (std::int64_t r = 0; r < panelWidth; ++r) {
    // Rows past the last one repeat it; their outputs are never stored.
    const std::int64_t source = r0 + std::min<std::int64_t>(r, count - 1);
    const std::uint32_t* words = w.packed.data() + source * w.wordsPerRow();
    if (w.bits == 4) {
      for (std::int64_t k = 0; k < w.cols / 8; ++k) {
        const std::uint64_t bytes = _pdep_u64(words[k], 0x0f0f0f0f0f0f0f0fULL);
        lanes[(2 * k) * panelWidth + r] = static_cast<std::uint32_t>(bytes);
        lanes[(2 * k + 1) * panelWidth + r] = static_cast<std::uint32_t>(bytes >> 32);
      }
    } else {
      for (std::int64_t k = 0; k < quads; ++k) lanes[k * panelWidth + r] = words[k];
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      panel.scales[static_cast<std::size_t>(g * panelWidth + r)] = w.scales[static_cast<std::size_t>(source * groups + g)];
      panel.biases[static_cast<std::size_t>(g * panelWidth + r)] = w.biases[static_cast<std::size_t>(source * groups + g)];
    }
  }
}

struct RoundedRows {
  std::vector<std::int8_t> levels;  // m × cols
  std::vector<float> steps;         // m × groups
  std::vector<float> sums;          // m × groups: exact input sums
};

RoundedRows roundRows(const QuantizedMatrix& w, const float* x, std::int64_t m, ComputePool* pool) {
  const std::int64_t groups = w.groupsPerRow();
  RoundedRows out;
  out.levels.resize(static_cast<std::size_t>(m * w.cols));
  out.steps.resize(static_cast<std::size_t>(m * groups));
  out.sums.resize(out.steps.size());
  runOn(pool, m, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      for (std::int64_t g = 0; g < groups; ++g) {
        const float* values = x + i * w.cols + g * w.groupSize;
        float peak = 0.0f;
        for (int j = 0; j < w.groupSize; ++j) peak = std::max(peak, std::fabs(values[j]));
        const float step = peak / 127.0f;
        out.steps[static_cast<std::size_t>(i * groups + g)] = step;
        std::int8_t* levels = out.levels.data() + i * w.cols + g * w.groupSize;
        int total = 0;
        for (int j = 0; j < w.groupSize; ++j) {
          levels[j] = static_cast<std::int8_t>(step > 0.0f ? std::nearbyint(values[j] / step) : 0.0f);
          total += levels[j];
        }
        // The bias half sees the same rounded inputs as the integer half, so
        // the product is exact for them and only the rounding itself errs.
        out.sums[static_cast<std::size_t>(i * groups + g)] = static_cast<float>(total) * step;
      }
    }
  });
  return out;
}

template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void vnniPanelProduct(const VnniPanel& panel,
                                                                            const QuantizedMatrix& w,
                                                                            const RoundedRows& in, std::int64_t i0,
                                                                            float* y, std::int64_t yStride,
                                                                            __mmask16 low, __mmask16 high) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t quadsPerGroup = w.groupSize / 4;
  __m512 out0[Rows];
  __m512 out1[Rows];
  for (int i = 0; i < Rows; ++i) {
    out0[i] = _mm512_setzero_ps();
    out1[i] = _mm512_setzero_ps();
  }
  const auto* lanes = reinterpret_cast<const std::int32_t*>(panel.levels.data());
  for (std::int64_t g = 0; g < groups; ++g) {
    __m512i acc0[Rows];
    __m512i acc1[Rows];
    for (int i = 0; i < Rows; ++i) {
      acc0[i] = _mm512_setzero_si512();
      acc1[i] = _mm512_setzero_si512();
    }
    for (std::int64_t q = g * quadsPerGroup; q < (g + 1) * quadsPerGroup; ++q) {
      const __m512i b0 = _mm512_load_si512(lanes + q * panelWidth);
      const __m512i b1 = _mm512_load_si512(lanes + q * panelWidth + 16);
      for (int i = 0; i < Rows; ++i) {
        std::int32_t four;
        std::memcpy(&four, in.levels.data() + (i0 + i) * w.cols + q * 4, sizeof four);
        const __m512i a = _mm512_set1_epi32(four);
        acc0[i] = _mm512_dpbusd_epi32(acc0[i], b0, a);
        acc1[i] = _mm512_dpbusd_epi32(acc1[i], b1, a);
      }
    }
    const __m512 scale0 = _mm512_load_ps(panel.scales.data() + g * panelWidth);
    const __m512 scale1 = _mm512_load_ps(panel.scales.data() + g * panelWidth + 16);
    const __m512 bias0 = _mm512_load_ps(panel.biases.data() + g * panelWidth);
    const __m512 bias1 = _mm512_load_ps(panel.biases.data() + g * panelWidth + 16);
    for (int i = 0; i < Rows; ++i) {
      const auto at = static_cast<std::size_t>((i0 + i) * groups + g);
      const __m512 step = _mm512_set1_ps(in.steps[at]);
      const __m512 sum = _mm512_set1_ps(in.sums[at]);
      out0[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc0[i]), _mm512_mul_ps(scale0, step), out0[i]);
      out1[i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc1[i]), _mm512_mul_ps(scale1, step), out1[i]);
      out0[i] = _mm512_fmadd_ps(bias0, sum, out0[i]);
      out1[i] = _mm512_fmadd_ps(bias1, sum, out1[i]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    _mm512_mask_storeu_ps(y + i * yStride, low, out0[i]);
    _mm512_mask_storeu_ps(y + i * yStride + 16, high, out1[i]);
  }
}

void vnniTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const RoundedRows& in, std::int64_t m,
              float* y, std::int64_t yStride, VnniPanel& panel) {
  fillVnniPanel(w, r0, count, panel);
  const auto low = static_cast<__mmask16>(count >= 16 ? 0xffff : (1u << count) - 1u);
  const auto high = static_cast<__mmask16>(count <= 16 ? 0 : count >= 32 ? 0xffff : (1u << (count - 16)) - 1u);
  forRowBlocks<8>(m, [&](std::int64_t i, auto rows) {
    vnniPanelProduct<decltype(rows)::value>(panel, w, in, i, y + i * yStride, yStride, low, high);
  });
}

bool vnniPanelSuits(const QuantizedMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % 8 == 0 && w.cols % 8 == 0;
}

void vnniPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  const RoundedRows in = roundRows(w, x, m, pool);
  overPanelTiles(w.rows, pool, [&](std::int64_t r0, std::int64_t count) {
    thread_local VnniPanel panel;
    vnniTile(w, r0, count, in, m, y + r0, w.rows, panel);
  });
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Words per block of a vector kernel, or 0 when the layout does not suit it.
int vectorBlockWords(const QuantizedMatrix& w, KernelChoice kernel) {
  if (w.bits != 4 && w.bits != 8) return 0;
  const int perWord = 32 / w.bits;
  if (usesAvx512(kernel)) {
    const int perBlock = 16 * perWord;
    if (w.cols % perBlock == 0 && (w.groupSize % perBlock == 0 || w.groupSize * 2 == perBlock)) return 16;
    kernel = KernelChoice::avx2;
  }
  if (kernel == KernelChoice::avx2 && w.groupSize % (8 * perWord) == 0) return 8;
  return 0;
}

void gemmTiles(std::int64_t rows, std::int64_t cols, const float* x, std::int64_t m, float* y, ComputePool* pool,
               const QuantizedMatrix* quantized, const float* dense) {
  pinBlasToOneThread();
  constexpr std::int64_t tileRows = 64;
  const std::int64_t tiles = (rows + tileRows - 1) / tileRows;
  auto run = [&](std::int64_t t0, std::int64_t t1) {
    thread_local std::vector<float> tile;
    for (std::int64_t t = t0; t < t1; ++t) {
      const std::int64_t r0 = t * tileRows;
      const std::int64_t count = std::min(tileRows, rows - r0);
      const float* weights = dense ? dense + r0 * cols : nullptr;
      if (quantized) {
        tile.resize(static_cast<std::size_t>(tileRows * cols));
        for (std::int64_t r = 0; r < count; ++r) quantized->dequantizeRow(r0 + r, tile.data() + r * cols);
        weights = tile.data();
      }
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(count),
                  static_cast<int>(cols), 1.0f, x, static_cast<int>(cols), weights, static_cast<int>(cols), 0.0f,
                  y + r0, static_cast<int>(rows));
    }
  };
  runOn(pool, tiles, 1, run);
}

}  // namespace

namespace {

// An input of few rows in the form a fused kernel reads it: the sums of its
// groups, and the rows permuted to the word layout of the vector kernels or
// rounded for the VNNI kernel. Matrices with the same input and layout share
// one.
struct FusedInput {
  enum class Path { scalar, avx2, avx512, vnni };
  Path path = Path::scalar;
  int bits = 0;
  int groupSize = 0;
  AlignedVector<float> xsum;      // m × groups
  AlignedVector<float> permuted;  // m × cols (vector kernels), whole lines for the loads
  QuantizedInputs rounded;      // VNNI kernel
};

FusedInput::Path fusedPath(const QuantizedMatrix& w, KernelChoice choice) {
  if (resolvedKernel(choice) == KernelChoice::avx512Vnni && vnniSuits(w)) return FusedInput::Path::vnni;
  switch (vectorBlockWords(w, resolvedKernel(choice))) {
    case 16: return FusedInput::Path::avx512;
    case 8: return FusedInput::Path::avx2;
    default: return FusedInput::Path::scalar;
  }
}

bool fits(const FusedInput& in, const QuantizedMatrix& w, KernelChoice choice) {
  return in.bits == w.bits && in.groupSize == w.groupSize && in.path == fusedPath(w, choice);
}

FusedInput prepareFusedInput(const QuantizedMatrix& w, const float* x, std::int64_t m, KernelChoice choice) {
  FusedInput in;
  in.path = fusedPath(w, choice);
  in.bits = w.bits;
  in.groupSize = w.groupSize;
  if (in.path == FusedInput::Path::vnni) {
    in.rounded = quantizeInputs(w, x, m);
    return in;
  }
  const std::int64_t groups = w.groupsPerRow();
  in.xsum.resize(static_cast<std::size_t>(m * groups));
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t g = 0; g < groups; ++g) {
      float sum = 0.0f;
      const float* xs = x + i * w.cols + g * w.groupSize;
      for (int j = 0; j < w.groupSize; ++j) sum += xs[j];
      in.xsum[static_cast<std::size_t>(i * groups + g)] = sum;
    }
  }
  if (in.path == FusedInput::Path::scalar) return in;
  const int blockWords = in.path == FusedInput::Path::avx512 ? 16 : 8;
  const int perWord = 32 / w.bits;
  const int perBlock = blockWords * perWord;
  in.permuted.resize(static_cast<std::size_t>(m * w.cols));
  for (std::int64_t i = 0; i < m; ++i) {
    const float* row = x + i * w.cols;
    float* out = in.permuted.data() + i * w.cols;
    for (std::int64_t block = 0; block < w.cols / perBlock; ++block) {
      for (int word = 0; word < blockWords; ++word) {
        for (int k = 0; k < perWord; ++k) {
          out[block * perBlock + k * blockWords + word] = row[block * perBlock + word * perWord + k];
        }
      }
    }
  }
  return in;
}

// Output rows [r0, r1) of y = x · Wᵀ.
void runFused(const QuantizedMatrix& w, const FusedInput& prepared, const float* x, std::int64_t m, float* y,
              std::int64_t r0, std::int64_t r1) {
  if (prepared.path == FusedInput::Path::vnni) {
    const QuantizedInputs& q = prepared.rounded;
    const VnniInputs in{&w, q.even.data(), q.odd.data(), q.steps.data(), q.sums.data(), m, y};
    w.bits == 4 ? fusedVnni<4>(in, r0, r1) : fusedVnni<8>(in, r0, r1);
    return;
  }
  const FusedInputs in{&w, x, prepared.permuted.data(), prepared.xsum.data(), m, y};
  switch (prepared.path) {
    case FusedInput::Path::avx512:
      w.bits == 4 ? fusedAvx512<4>(in, r0, r1) : fusedAvx512<8>(in, r0, r1);
      break;
    case FusedInput::Path::avx2:
      w.bits == 4 ? fusedAvx2<4>(in, r0, r1) : fusedAvx2<8>(in, r0, r1);
      break;
    default:
      fusedScalar(in, r0, r1);
  }
}

void manyRowsMatmul(const QuantizedMatrix& weight, const float* x, std::int64_t m, float* y, ComputePool* pool,
                    KernelChoice choice) {
  if (resolvedKernel(choice) == KernelChoice::avx512Vnni && vnniPanelSuits(weight)) {
    vnniPanelGemm(weight, x, m, y, pool);
  } else if (usesAvx512(resolvedKernel(choice)) && panelSuits(weight)) {
    panelGemm(weight, x, m, y, pool);
  } else {
    gemmTiles(weight.rows, weight.cols, x, m, y, pool, &weight, nullptr);
  }
}

}  // namespace

void quantizedMatmul(const QuantizedMatrix& weight, const float* x, std::int64_t m, float* y, ComputePool* pool,
                     KernelChoice choice) {
  if (weight.rows == 0) return;
  const QuantizedMatrix* weights[] = {&weight};
  float* const ys[] = {y};
  quantizedMatmulSharedInput(weights, x, m, ys, pool, choice);
}

void quantizedMatmulSharedInput(std::span<const QuantizedMatrix* const> weights, const float* x, std::int64_t m,
                                std::span<float* const> ys, ComputePool* pool, KernelChoice choice) {
  if (weights.size() != ys.size()) throw std::invalid_argument("one output per matrix");
  for (const QuantizedMatrix* w : weights) {
    if (w->cols != weights.front()->cols) throw std::invalid_argument("matrices of a shared input differ in width");
  }
  if (m <= 0 || weights.empty()) return;
  if (m > fusedKernelMaxRows) {
    for (std::size_t j = 0; j < weights.size(); ++j) manyRowsMatmul(*weights[j], x, m, ys[j], pool, choice);
    return;
  }
  // Each matrix's input form (shared where the layouts agree) and its first
  // row in the concatenation of all their rows, which the pool splits.
  std::vector<FusedInput> inputs;
  std::vector<std::size_t> inputOf(weights.size());
  std::vector<std::int64_t> firstRow(weights.size() + 1, 0);
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const QuantizedMatrix& w = *weights[j];
    auto same = std::find_if(inputs.begin(), inputs.end(), [&](const FusedInput& in) { return fits(in, w, choice); });
    if (same == inputs.end()) {
      inputs.push_back(prepareFusedInput(w, x, m, choice));
      same = inputs.end() - 1;
    }
    inputOf[j] = static_cast<std::size_t>(same - inputs.begin());
    firstRow[j + 1] = firstRow[j] + w.rows;
  }
  runOn(pool, firstRow.back(), 16, [&](std::int64_t begin, std::int64_t end) {
    auto j = static_cast<std::size_t>(std::upper_bound(firstRow.begin(), firstRow.end(), begin) - firstRow.begin() - 1);
    for (; begin < end; ++j) {
      const std::int64_t stop = std::min(end, firstRow[j + 1]);
      runFused(*weights[j], inputs[inputOf[j]], x, m, ys[j], begin - firstRow[j], stop - firstRow[j]);
      begin = stop;
    }
  });
}

std::vector<float> quantizedTargetLogProbabilities(const QuantizedMatrix& weight, const float* x, std::int64_t m,
                                                   std::span<const std::int32_t> targets, ComputePool* pool,
                                                   KernelChoice choice) {
  if (static_cast<std::int64_t>(targets.size()) != m) throw std::invalid_argument("one target per input row");
  for (const std::int32_t target : targets) {
    if (target < 0 || target >= weight.rows) throw std::out_of_range("target id " + std::to_string(target));
  }
  if (m <= 0) return {};
  pinBlasToOneThread();
  constexpr std::int64_t blockRows = 256;
  const bool vnni = resolvedKernel(choice) == KernelChoice::avx512Vnni && vnniPanelSuits(weight);
  const bool panel = !vnni && usesAvx512(resolvedKernel(choice)) && panelSuits(weight);
  const RoundedRows rounded = vnni ? roundRows(weight, x, m, pool) : RoundedRows{};
  const std::int64_t blocks = (weight.rows + blockRows - 1) / blockRows;
  const auto rowCount = static_cast<std::size_t>(m);
  std::vector<double> peaks(rowCount, -std::numeric_limits<double>::infinity());
  std::vector<double> sums(rowCount, 0.0);
  std::vector<float> targetLogits(rowCount, 0.0f);
  std::mutex merge;
  auto run = [&](std::int64_t b0, std::int64_t b1) {
    thread_local PanelBuffer panelBuffer;
    thread_local VnniPanel vnniPanel;
    thread_local std::vector<float> logits;
    thread_local std::vector<float> tile;
    std::vector<double> localPeaks(rowCount, -std::numeric_limits<double>::infinity());
    std::vector<double> localSums(rowCount, 0.0);
    logits.resize(static_cast<std::size_t>(m * blockRows));
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::int64_t r0 = b * blockRows;
      const std::int64_t count = std::min(blockRows, weight.rows - r0);
      if (vnni) {
        for (std::int64_t t = 0; t < count; t += panelWidth) {
          vnniTile(weight, r0 + t, std::min<std::int64_t>(panelWidth, count - t), rounded, m, logits.data() + t, count,
                   vnniPanel);
        }
      } else if (panel) {
        for (std::int64_t t = 0; t < count; t += panelWidth) {
          panelTile(weight, r0 + t, std::min<std::int64_t>(panelWidth, count - t), x, m, logits.data() + t, count,
                    panelBuffer);
        }
      } else {
        tile.resize(static_cast<std::size_t>(count * weight.cols));
        for (std::int64_t r = 0; r < count; ++r) weight.dequantizeRow(r0 + r, tile.data() + r * weight.cols);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(count),
                    static_cast<int>(weight.cols), 1.0f, x, static_cast<int>(weight.cols), tile.data(),
                    static_cast<int>(weight.cols), 0.0f, logits.data(), static_cast<int>(count));
      }
      for (std::size_t i = 0; i < rowCount; ++i) {
        const float* row = logits.data() + static_cast<std::int64_t>(i) * count;
        const auto peak = static_cast<double>(*std::max_element(row, row + count));
        if (peak > localPeaks[i]) {
          localSums[i] *= std::exp(localPeaks[i] - peak);
          localPeaks[i] = peak;
        }
        const auto shift = static_cast<float>(localPeaks[i]);
        double sum = 0.0;
        for (std::int64_t r = 0; r < count; ++r) sum += static_cast<double>(std::exp(row[r] - shift));
        localSums[i] += sum;
        const std::int64_t target = targets[i];
        if (target >= r0 && target < r0 + count) targetLogits[i] = row[target - r0];
      }
    }
    std::lock_guard lock(merge);
    for (std::size_t i = 0; i < rowCount; ++i) {
      if (localSums[i] == 0.0) continue;
      const double peak = std::max(peaks[i], localPeaks[i]);
      sums[i] = sums[i] * std::exp(peaks[i] - peak) + localSums[i] * std::exp(localPeaks[i] - peak);
      peaks[i] = peak;
    }
  };
  runOn(pool, blocks, 1, run);
  std::vector<float> result(rowCount);
  for (std::size_t i = 0; i < rowCount; ++i) {
    result[i] = static_cast<float>(static_cast<double>(targetLogits[i]) - (peaks[i] + std::log(sums[i])));
  }
  return result;
}

void denseMatmul(const float* weight, std::int64_t rows, std::int64_t cols, const float* x, std::int64_t m,
                 float* y, ComputePool* pool) {
  if (m <= 0 || rows == 0) return;
  gemmTiles(rows, cols, x, m, y, pool, nullptr, weight);
}

}  // namespace brevanto::llm
