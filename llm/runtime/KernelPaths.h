#pragma once

// The kernels of each instruction set behind Kernels.h, one file a set
// (KernelsScalar, KernelsAvx2, KernelsAvx512, KernelsVnni), each compiled
// for its set and called only where resolvedKernel chose it, so what a
// machine runs and tests is what its processor has.

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/QuantizedMatrix.h"

namespace brevanto::llm::kernels {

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
inline void runOn(ComputePool* pool, std::int64_t count, std::int64_t grain,
           const std::function<void(std::int64_t, std::int64_t)>& fn) {
  if (pool) {
    pool->parallelFor(count, grain, fn);
  } else {
    fn(0, count);
  }
}

// Weight rows' group scales and biases widened to floats (`count` rows from
// `row`, row-major as in the matrix), for kernels that read them group by
// group: the matrix holds them in 16 bits. Each kernel keeps one per thread.
struct WidenedGroups {
  AlignedVector<float> scales;
  AlignedVector<float> biases;
  void widen(const QuantizedMatrix& w, std::int64_t row, std::int64_t count);
};
// widenHalves with F16C (IEEE half) or AVX2 shifts (bfloat16).
void widenHalvesAvx2(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out);

// The decoding kernels prefetch the weight row this many rows ahead (for
// a kernel that reads several rows a pass, the pass as far ahead) at the
// place they read: a row of 1536 4-bit inputs is 768 bytes, too short a
// stream for the hardware prefetcher to learn, and without it a core read
// less than half of its share of the memory bandwidth.
inline constexpr std::int64_t prefetchRowsAhead = 8;

__attribute__((always_inline)) inline void prefetchWeights(const std::uint32_t* words) {
  __builtin_prefetch(words, 0, 3);
}

struct FusedInputs {
  const QuantizedMatrix* weight;
  const float* x;       // m × cols, as given
  const float* xp;      // m × cols, permuted to the word layout (AVX2 only)
  const float* xsum;    // m × groups: sum of each group's inputs
  std::int64_t m;
  float* y;
};

// Few input rows, the exact float kernels: output rows [r0, r1).
void fusedScalar(const FusedInputs& in, std::int64_t r0, std::int64_t r1);
void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1);
void fusedAvx512(const FusedInputs& in, std::int64_t r0, std::int64_t r1);

// Many input rows: a tile of up to `panelWidth` weight rows is unpacked into
// a panel that all input rows pass over.
constexpr int panelWidth = 32;

// tile(r0, count) for every tile of up to 32 weight rows, on the pool.
template <typename Tile>
void overPanelTiles(std::int64_t rows, ComputePool* pool, Tile tile) {
  runOn(pool, (rows + panelWidth - 1) / panelWidth, 1, [&](std::int64_t t0, std::int64_t t1) {
    for (std::int64_t t = t0; t < t1; ++t) tile(t * panelWidth, std::min<std::int64_t>(panelWidth, rows - t * panelWidth));
  });
}

using PanelBuffer = std::vector<float, AlignedAllocator<float>>;

bool panelSuits(const QuantizedMatrix& w);
// y[m × count] (row stride yStride) = x · W[r0 .. r0 + count)ᵀ, count ≤ 32.
void panelTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const float* x, std::int64_t m,
               float* y, std::int64_t yStride, PanelBuffer& panel);
void panelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);
// The AVX2 form, over tiles of 16 weight rows.
bool avx2PanelSuits(const QuantizedMatrix& w);
void avx2PanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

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

bool vnniSuits(const QuantizedMatrix& w);
void fusedVnni(const VnniInputs& in, std::int64_t r0, std::int64_t r1);

// The AVX2 form, for 4-bit weights: a group of 64 is eight words, one
// vector; its low and its high nibbles multiply the even and the odd 8-bit
// inputs in byte dot products (vpmaddubsw: unsigned weights, signed inputs,
// 32 products a instruction; a pair's sum fits 16 bits), summed to 32 bits.
// `steps` holds each group's input step (m × groups).
bool avx2RoundedSuits(const QuantizedMatrix& w);
void fusedAvx2Rounded(const VnniInputs& in, std::int64_t r0, std::int64_t r1);
// Its form for many input rows: tiles of eight weight rows, the same
// rounding (see KernelsAvx2.cpp).
void avx2RoundedPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

// Rounds each group of each input row to 8-bit steps of max|x| / 127, in the
// byte order of the VNNI and the AVX2 rounding kernels (a 4-bit word's even
// nibbles, then its odd ones), with each VNNI block's lane steps.
struct QuantizedInputs {
  AlignedVector<std::int8_t> even, odd;  // whole lines for the kernel's loads
  AlignedVector<float> steps;
  AlignedVector<float> groupSteps;  // m × groups
  AlignedVector<float> sums;  // m × groups: sums of the rounded inputs
};

QuantizedInputs quantizeInputs(const QuantizedMatrix& w, const float* x, std::int64_t m);
// One row of it for 4-bit weights in groups of a multiple of 64, eight
// inputs at a time with the same results: each group's step and the sum of
// its rounded inputs, and the even and odd byte streams (cols / 2 each).
void roundInputRowAvx2(const float* row, std::int64_t cols, int groupSize, float* groupSteps, float* sums,
                       std::int8_t* even, std::int8_t* odd);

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

struct RoundedRows {
  std::vector<std::int8_t> levels;  // m × cols
  std::vector<float> steps;         // m × groups
  std::vector<float> sums;          // m × groups: exact input sums
};

RoundedRows roundRows(const QuantizedMatrix& w, const float* x, std::int64_t m, ComputePool* pool);
bool vnniPanelSuits(const QuantizedMatrix& w);
void vnniTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const RoundedRows& in, std::int64_t m,
              float* y, std::int64_t yStride, VnniPanel& panel);
void vnniPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

}  // namespace brevanto::llm::kernels
