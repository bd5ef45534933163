#include "llm/runtime/Ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanto::llm {

void rmsNorm(const float* x, std::int64_t n, const float* weight, float eps, float* out) {
  double squares = 0.0;
  for (std::int64_t i = 0; i < n; ++i) squares += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  const float scale = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(n) + static_cast<double>(eps)));
  for (std::int64_t i = 0; i < n; ++i) out[i] = x[i] * scale * (weight ? weight[i] : 1.0f);
}

void rmsNorm(float* x, std::int64_t n, const float* weight, float eps) { rmsNorm(x, n, weight, eps, x); }

float silu(float x) { return x / (1.0f + std::exp(-x)); }
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
float softplus(float x) { return x > 20.0f ? x : std::log1p(std::exp(x)); }

void applyRotary(float* x, std::int64_t rotaryDims, double position, double theta) {
  const std::int64_t half = rotaryDims / 2;
  for (std::int64_t i = 0; i < half; ++i) {
    const double frequency = std::pow(theta, -2.0 * static_cast<double>(i) / static_cast<double>(rotaryDims));
    const double angle = position * frequency;
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    const float a = x[i];
    const float b = x[i + half];
    x[i] = a * c - b * s;
    x[i + half] = b * c + a * s;
  }
}

double logSumExp(std::span<const float> x) {
  if (x.empty()) return -std::numeric_limits<double>::infinity();
  const float peak = *std::max_element(x.begin(), x.end());
  if (!std::isfinite(peak)) return static_cast<double>(peak);
  double sum = 0.0;
  for (float v : x) sum += std::exp(static_cast<double>(v - peak));
  return static_cast<double>(peak) + std::log(sum);
}

void logSoftmax(std::span<float> x) {
  const double total = logSumExp(x);
  for (float& v : x) v = static_cast<float>(static_cast<double>(v) - total);
}

}  // namespace brevanto::llm
