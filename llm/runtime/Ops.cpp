/*
 * Supplies the float arithmetic between the matrix products: RMS normalisation, activations,
 * rotary turns, the gated delta update and log-softmax. Two operations, siluMultiply and
 * gatedDeltaStep, choose at run time between scalar, AVX2 and AVX-512 routines, whose results may
 * differ in the last bits. The vector routines carry their own target attributes, so they must be
 * reached only through those dispatchers, which match them to the processor and to the row length.
 * Nothing is allocated except by RotaryTurn, which stores its angles once and is then applied to
 * each head.
 */
#include "llm/runtime/Ops.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanto::llm {

// `out` may be `x` itself, because the sum is complete before the first write. For x = [3, 4] with
// no weight and a negligible eps the mean square is 12.5, the scale 0.283 and the result about
// [0.849, 1.131]. A positive eps keeps the scale finite for a row of zeros.
void rmsNorm(const float* x, std::int64_t n, const float* weight, float eps, float* out) {
  // Eight running sums, not one: a single chain of dependent additions
  // costs a decoding step microseconds for each norm of a 1536-wide row.
  double lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 8; ++k) lanes[k] += static_cast<double>(x[i + k]) * static_cast<double>(x[i + k]);
  }
  // The last n % 8 values go to the first lane: for n = 19 that is three of them.
  for (; i < n; ++i) lanes[0] += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  const double squares =
      ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  const float scale = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + static_cast<double>(eps)));
  for (i = 0; i < n; ++i) out[i] = x[i] * scale * (weight ? weight[i] : 1.0f);
}

void rmsNorm(float* x, std::int64_t n, const float* weight, float eps) { rmsNorm(x, n, weight, eps, x); }

float silu(float x) { return x / (1.0f + std::exp(-x)); }
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
// Above 20 the exact result exceeds x by about 2e-9 at most, less than a float can show there, and
// the shortcut also avoids exp overflowing near 89.
float softplus(float x) { return x > 20.0f ? x : std::log1p(std::exp(x)); }

// Frequencies fall from 1 as i grows. With rotaryDims 4 and theta 10000 they are 1 and 0.01, so
// position 3 gives the angles 3 and 0.03. Angles stay in double until the cosine and sine are
// taken, since a large position would cost a float angle its precision.
RotaryTurn::RotaryTurn(std::int64_t rotaryDims, double position, double theta) {
  const std::int64_t half = rotaryDims / 2;
  cosines.resize(static_cast<std::size_t>(half));
  sines.resize(static_cast<std::size_t>(half));
  for (std::int64_t i = 0; i < half; ++i) {
    const double frequency = std::pow(theta, -2.0 * static_cast<double>(i) / static_cast<double>(rotaryDims));
    const double angle = position * frequency;
    cosines[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(angle));
    sines[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(angle));
  }
}

// `x` is the start of one head and needs at least twice as many values as there are cosines. Both
// members of a pair are copied first, because each output depends on both inputs.
void RotaryTurn::apply(float* x) const {
  const auto half = static_cast<std::int64_t>(cosines.size());
  for (std::int64_t i = 0; i < half; ++i) {
    const float c = cosines[static_cast<std::size_t>(i)];
    const float s = sines[static_cast<std::size_t>(i)];
    const float a = x[i];
    const float b = x[i + half];
    x[i] = a * c - b * s;
    x[i + half] = b * c + a * s;
  }
}

namespace {

// Takes any dk. The first loop decays a row and reads what it holds for k; the second writes the
// correction and reads y from the updated row, so the order matters. With row [1, 0], decay 0.5, k
// = [1, 0], v = 2, beta = 1 and q = [1, 1], the row decays to [0.5, 0], delta is 1.5, the row
// becomes [2, 0] and y is 2.
void gatedDeltaStepScalar(float* state, std::int64_t dv, std::int64_t dk, const float* q, const float* k,
                          const float* v, float decay, float beta, float* y) {
  for (std::int64_t e = 0; e < dv; ++e) {
    float* row = state + e * dk;
    float remembered = 0.0f;
    for (std::int64_t j = 0; j < dk; ++j) {
      row[j] *= decay;
      remembered += row[j] * k[j];
    }
    const float delta = (v[e] - remembered) * beta;
    float out = 0.0f;
    for (std::int64_t j = 0; j < dk; ++j) {
      row[j] += delta * k[j];
      out += row[j] * q[j];
    }
    y[e] = out;
  }
}

// Folds the upper half onto the lower, then 4 lanes to 2 and 2 to 1.
__attribute__((target("avx2,fma"))) float sum8(__m256 v) {
  __m128 low = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  low = _mm_add_ps(low, _mm_movehl_ps(low, low));
  low = _mm_add_ss(low, _mm_movehdup_ps(low));
  return _mm_cvtss_f32(low);
}

// dk must be a multiple of 8: the loops have no scalar tail and would run past the end of the row.
// gatedDeltaStep checks this.
__attribute__((target("avx2,fma"))) void gatedDeltaStepAvx2(float* state, std::int64_t dv, std::int64_t dk,
                                                            const float* q, const float* k, const float* v,
                                                            float decay, float beta, float* y) {
  const __m256 g = _mm256_set1_ps(decay);
  for (std::int64_t e = 0; e < dv; ++e) {
    float* row = state + e * dk;
    __m256 remembered = _mm256_setzero_ps();
    for (std::int64_t j = 0; j < dk; j += 8) {
      const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(row + j), g);
      _mm256_storeu_ps(row + j, s);
      remembered = _mm256_fmadd_ps(s, _mm256_loadu_ps(k + j), remembered);
    }
    const __m256 delta = _mm256_set1_ps((v[e] - sum8(remembered)) * beta);
    __m256 out = _mm256_setzero_ps();
    for (std::int64_t j = 0; j < dk; j += 8) {
      const __m256 s = _mm256_fmadd_ps(delta, _mm256_loadu_ps(k + j), _mm256_loadu_ps(row + j));
      _mm256_storeu_ps(row + j, s);
      out = _mm256_fmadd_ps(s, _mm256_loadu_ps(q + j), out);
    }
    y[e] = sum8(out);
  }
}

// GCC 12 reports its own AVX-512 headers' deliberately undefined vectors
// (bug 105593); nothing of ours is uninitialised here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// e^x for 16 lanes (Cephes' single-precision polynomial, within 2 ulp);
// NaN stays NaN, and the input is clamped where e^x leaves the floats.
__attribute__((target("avx512f"))) __m512 exp16(__m512 x) {
  // These instructions return their second operand when either is NaN. Keeping x second in both is
  // what lets a NaN through; swapped, it would become a bound.
  x = _mm512_max_ps(_mm512_set1_ps(-87.3f), _mm512_min_ps(_mm512_set1_ps(88.3f), x));
  // Splits e^x into 2^n · e^r. For x = 1, n is round(1.443) = 1 and r is about 0.307, so the
  // result is 1.359 · 2 = 2.718.
  const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in two parts, 0.693359375 and −0.000212194440, which together carry more
  // digits than one float. The remainder r stays within about ±0.347, where the short polynomial
  // is accurate.
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
  __m512 y = _mm512_set1_ps(1.9875691500e-4f);
  y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.3981999507e-3f));
  y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(8.3334519073e-3f));
  y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(4.1665795894e-2f));
  y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.6666665459e-1f));
  y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(5.0000001201e-1f));
  // The series so far is multiplied by r², and 1 + r is added last, so the largest terms enter
  // with the least rounding.
  y = _mm512_fmadd_ps(y, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
  return _mm512_scalef_ps(y, n);
}

// Heads of 128 keys (every Qwen3.5 size): a state row, k and q stay in
// registers, so each row of S is read and written once.
__attribute__((target("avx512f"))) void gatedDeltaStep128(float* state, std::int64_t dv, const float* q,
                                                          const float* k, const float* v, float decay, float beta,
                                                          float* y) {
  // Eight registers of 16 floats hold 128 values. The row, k and q take 24 of the 32 registers,
  // leaving room for the sums and constants.
  constexpr int parts = 8;
  __m512 kv[parts];
  __m512 qv[parts];
  for (int p = 0; p < parts; ++p) {
    kv[p] = _mm512_loadu_ps(k + 16 * p);
    qv[p] = _mm512_loadu_ps(q + 16 * p);
  }
  const __m512 g = _mm512_set1_ps(decay);
  for (std::int64_t e = 0; e < dv; ++e) {
    float* row = state + e * 128;
    __m512 s[parts];
    __m512 remembered = _mm512_setzero_ps();
    for (int p = 0; p < parts; ++p) {
      s[p] = _mm512_mul_ps(_mm512_loadu_ps(row + 16 * p), g);
      remembered = _mm512_fmadd_ps(s[p], kv[p], remembered);
    }
    // The correction needs the sum over the whole row, so no part can be updated until the first
    // loop has ended.
    const __m512 delta = _mm512_set1_ps((v[e] - _mm512_reduce_add_ps(remembered)) * beta);
    __m512 out = _mm512_setzero_ps();
    for (int p = 0; p < parts; ++p) {
      s[p] = _mm512_fmadd_ps(delta, kv[p], s[p]);
      _mm512_storeu_ps(row + 16 * p, s[p]);
      out = _mm512_fmadd_ps(s[p], qv[p], out);
    }
    y[e] = _mm512_reduce_add_ps(out);
  }
}

__attribute__((target("avx512f"))) void siluMultiplyAvx512(float* gate, const float* up, std::int64_t n) {
  std::int64_t i = 0;
  const __m512 one = _mm512_set1_ps(1.0f);
  for (; i + 16 <= n; i += 16) {
    const __m512 x = _mm512_loadu_ps(gate + i);
    // Computes x / (1 + e^−x). The clamp in exp16 keeps the divisor finite, so a very negative x
    // gives a tiny negative number.
    __m512 y = _mm512_div_ps(x, _mm512_add_ps(one, exp16(_mm512_sub_ps(_mm512_setzero_ps(), x))));
    if (up) y = _mm512_mul_ps(y, _mm512_loadu_ps(up + i));
    _mm512_storeu_ps(gate + i, y);
  }
  // The last n % 16 values use the scalar silu, so equal inputs may differ by a few ulp depending
  // on their position.
  for (; i < n; ++i) gate[i] = silu(gate[i]) * (up ? up[i] : 1.0f);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// e^x for 8 lanes: the polynomial of exp16, and 2^n built in the exponent
// bits (the clamp keeps n within the normal floats).
__attribute__((target("avx2,fma"))) __m256 exp8(__m256 x) {
  x = _mm256_max_ps(_mm256_set1_ps(-87.3f), _mm256_min_ps(_mm256_set1_ps(88.3f), x));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 y = _mm256_set1_ps(1.9875691500e-4f);
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
  y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // A float's exponent is stored plus 127 from bit 23 up, so n = 1 becomes 128 << 23, the bits of
  // 2.0. The clamp limits n to −126 through 127, hence the stored field to 1 through 254; beyond
  // that it would mean zero, infinity or a wrong sign.
  const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(power));
}

__attribute__((target("avx2,fma"))) void siluMultiplyAvx2(float* gate, const float* up, std::int64_t n) {
  std::int64_t i = 0;
  const __m256 one = _mm256_set1_ps(1.0f);
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(gate + i);
    __m256 y = _mm256_div_ps(x, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
    if (up) y = _mm256_mul_ps(y, _mm256_loadu_ps(up + i));
    _mm256_storeu_ps(gate + i, y);
  }
  for (; i < n; ++i) gate[i] = silu(gate[i]) * (up ? up[i] : 1.0f);
}

}  // namespace

// The avx512Vnni and avx2Rounded choices have no routine of their own here and share the plain one
// of their width. The default branch is the scalar loop.
void siluMultiply(float* gate, const float* up, std::int64_t n, KernelChoice kernel) {
  switch (resolvedKernel(kernel)) {
    case KernelChoice::avx512:
    case KernelChoice::avx512Vnni:
      siluMultiplyAvx512(gate, up, n);
      return;
    case KernelChoice::avx2:
    case KernelChoice::avx2Rounded:
      siluMultiplyAvx2(gate, up, n);
      return;
    default:
      for (std::int64_t i = 0; i < n; ++i) gate[i] = silu(gate[i]) * (up ? up[i] : 1.0f);
  }
}

// Takes no KernelChoice and goes by the processor alone. A dk of 128 gets the AVX-512 routine
// where available, otherwise AVX2 like other multiples of 8; a dk of 100 runs the scalar loop.
void gatedDeltaStep(float* state, std::int64_t dv, std::int64_t dk, const float* q, const float* k, const float* v,
                    float decay, float beta, float* y) {
  // Static, so the processor is asked once, on the first call, and not for every position.
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx512 && dk == 128) {
    gatedDeltaStep128(state, dv, q, k, v, decay, beta, y);
  } else if (avx2 && dk % 8 == 0) {
    gatedDeltaStepAvx2(state, dv, dk, q, k, v, decay, beta, y);
  } else {
    gatedDeltaStepScalar(state, dv, dk, q, k, v, decay, beta, y);
  }
}

// Subtracting the peak makes the largest term e^0 = 1, so the sum cannot overflow. For [1000,
// 1000] it is 2 and the result 1000.693, although e^1000 is beyond a double. An empty input gives
// the logarithm of zero.
double logSumExp(std::span<const float> x) {
  if (x.empty()) return -std::numeric_limits<double>::infinity();
  const float peak = *std::max_element(x.begin(), x.end());
  // An infinite peak minus itself would be NaN, so it is returned directly.
  if (!std::isfinite(peak)) return static_cast<double>(peak);
  double sum = 0.0;
  for (float v : x) sum += std::exp(static_cast<double>(v - peak));
  return static_cast<double>(peak) + std::log(sum);
}

// The total is taken before the first write, since each entry needs the sum of the original
// values. [0, 0] becomes −0.693 twice.
void logSoftmax(std::span<float> x) {
  const double total = logSumExp(x);
  for (float& v : x) v = static_cast<float>(static_cast<double>(v) - total);
}

}  // namespace brevanto::llm
