#pragma once

// Element-wise and row-wise operations of the text models, over rows of
// 32-bit floats laid out contiguously.

#include <cstdint>
#include <span>
#include <vector>

#include "llm/runtime/Kernels.h"

namespace brevanto::llm {

// x[i] = x[i] / rms(x) · w[i] (w may be null: no weight).
void rmsNorm(float* x, std::int64_t n, const float* weight, float eps);
// Out-of-place form.
void rmsNorm(const float* x, std::int64_t n, const float* weight, float eps, float* out);

float silu(float x);
// gate[i] = silu(gate[i]) · up[i] (up may be null: silu alone), vectorised
// with the widest instruction set of `kernel` that the processor has; agrees
// with silu() to a few ulp.
void siluMultiply(float* gate, const float* up, std::int64_t n, KernelChoice kernel = KernelChoice::automatic);
float sigmoid(float x);
float softplus(float x);

// Rotary embedding in the split-half form: for i below rotaryDims / 2 the
// pair (x[i], x[i + rotaryDims / 2]) turns by position · theta^(−2i/rotaryDims);
// dimensions from rotaryDims on are left alone. The cosines and sines of a
// position's angles are worked out once for every head that takes them.
struct RotaryTurn {
  std::vector<float> cosines;
  std::vector<float> sines;
  RotaryTurn(std::int64_t rotaryDims, double position, double theta);
  void apply(float* x) const;
};

// One position of the gated delta rule over one head's recurrent state S
// [dv × dk], in one pass over S: S ← decay·S; S += β·(v − S·k) ⊗ k;
// y = S·q (y has dv entries).
void gatedDeltaStep(float* state, std::int64_t dv, std::int64_t dk, const float* q, const float* k, const float* v,
                    float decay, float beta, float* y);

// log Σ exp(x), computed stably.
double logSumExp(std::span<const float> x);
// In place: x − logSumExp(x).
void logSoftmax(std::span<float> x);

}  // namespace brevanto::llm
