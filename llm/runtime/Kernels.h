#pragma once

// Matrix products of the models: y[m × rows] = x[m × cols] · Wᵀ for a
// quantised or a dense float weight W [rows × cols].
//
// Quantised weights stay packed. Few input rows (decoding) use a fused
// kernel that unpacks each word once for all rows (up to eight) and streams
// the weights once. Many (prefill, scoring) are compute-bound: a tile of
// weight rows (32 on AVX-512, 16 on AVX2) is dequantised into a panel that a
// register-blocked kernel multiplies with all input rows (on AVX-512
// 100–160 GFLOP/s a core here, against 45–55 for dequantised tiles through
// Debian's OpenBLAS); without AVX2 the tile goes to OpenBLAS's GEMM. The
// fused kernel has a scalar reference, an AVX2+FMA form and an AVX-512
// form, the widest the processor has chosen at run time; all float paths
// sum in different orders and agree to about 1e-6 relative (the tests hold
// them to 1e-4 of the exact product). Each instruction set's kernels live
// in a file of their own (KernelPaths.h).

#include <cstdint>
#include <span>
#include <vector>

#include "llm/runtime/ComputePool.h"
#include "llm/runtime/QuantizedMatrix.h"

namespace brevanto::llm {

// `automatic`, the default, rounds the inputs where the processor has AVX2:
// the VNNI kernels where it has AVX-512 VNNI, else the AVX2 ones
// (`avx2Rounded`), and without AVX2 the exact scalar kernel. `fastest` is
// the same. `exact` is the widest exact float kernel (`avx512`, `avx2`,
// `scalar`); `scalarRounded` the scalar reference of the rounding kernels.
//
// The rounding kernels serve 4-bit weights in groups of 64 or a multiple
// (other layouts take the exact kernels of the same instruction set). They
// round each group of an input row to 8-bit integers (steps of the group's
// largest magnitude / 127) and multiply those with the weights in integer
// dot products: two to four times fewer instructions per weight, and the
// exact product of the weights with the rounded inputs, so each output errs
// by at most Σ |w| · step / 2 over its groups (about 0.6 % RMS on random
// data; see KernelsTests). The integer dots are exact in any order, and
// every rounding kernel (scalar, AVX2, VNNI; for few rows or for many)
// combines them with the scales in one fixed order (KernelPaths.h), so they
// all give the same bits: a cached decoding step equals the recomputed
// prefill's row, and a row alone the row in a batch, as with the exact
// kernels. What rounding does change is the distance to the exact product,
// which a model amplifies through its layers: on the random-weight
// benchmark models 2.4 % RMS of the Qwen2.5-1.5B-shaped logits, 16 % of the
// Qwen3.5-0.8B-shaped ones, whose delta rule reads out q · k of unrelated
// random unit vectors (about 1/√128, so small input errors weigh a lot).
enum class KernelChoice { automatic, scalar, avx2, avx512, avx512Vnni, fastest, avx2Rounded, exact, scalarRounded };

bool cpuHasAvx2();
bool cpuHasAvx512();
bool cpuHasAvx512Vnni();
// The kernel a choice resolves to on this machine.
KernelChoice resolvedKernel(KernelChoice choice);

// Whether a resolved kernel rounds the inputs (where the layout suits it).
bool roundsInputs(KernelChoice resolved);

// Input rows up to which the fused kernels run; above it, panels or
// dequantised tiles through a GEMM.
inline constexpr std::int64_t fusedKernelMaxRows = 8;

void quantizedMatmul(const QuantizedMatrix& weight, const float* x, std::int64_t m, float* y,
                     ComputePool* pool, KernelChoice choice = KernelChoice::automatic);

// y_j = x · W_jᵀ for matrices that read the same input (a layer's
// projections). Few input rows run as one job on the pool over all their
// rows: a decoding step's matrices are a few megabytes each, and starting
// and finishing the threads once a matrix costs a good part of reading one.
void quantizedMatmulSharedInput(std::span<const QuantizedMatrix* const> weights, const float* x, std::int64_t m,
                                std::span<float* const> ys, ComputePool* pool,
                                KernelChoice choice = KernelChoice::automatic);

// Before a decoding step's product starts: the rows of the product after
// it that the pool's threads take first (all of a small one), for its
// idle threads to fetch ahead (ComputePool::fetchWhileIdle). Without a
// pool, nothing.
void fetchNextProduct(ComputePool* pool, std::span<const QuantizedMatrix* const> weights);

// log softmax(x_i · Wᵀ)[target_i] for each input row i, with the logits made
// block by block and reduced to a streamed log-sum-exp, never held whole: a
// head over a 248k vocabulary is a quarter of a gigabyte of logits per 256
// rows. Targets must be row indices of W.
std::vector<float> quantizedTargetLogProbabilities(const QuantizedMatrix& weight, const float* x, std::int64_t m,
                                                   std::span<const std::int32_t> targets, ComputePool* pool,
                                                   KernelChoice choice = KernelChoice::automatic);

// Dense float weight [rows × cols], row-major.
void denseMatmul(const float* weight, std::int64_t rows, std::int64_t cols, const float* x, std::int64_t m,
                 float* y, ComputePool* pool);

// OpenBLAS keeps a thread pool of its own (Debian builds it with pthreads);
// the runtime parallelises around it, so it runs single-threaded. Called
// before the first GEMM; idempotent.
void pinBlasToOneThread();

}  // namespace brevanto::llm
