/*
 * Multiplies a group-quantized weight matrix by m input rows in portable code, one range [r0, r1)
 * of weight rows per call. A weight is its group's scale times a small unsigned level plus the
 * group's bias, so a product needs both a dot with the levels and the sum of the group's inputs.
 * One path takes float inputs; the other takes inputs rounded to signed bytes, in the layout
 * quantizeInputs produces, and sums in integers before roundedOutputScalar returns to floats.
 */
#include "llm/runtime/KernelPaths.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "llm/runtime/Kernels.h"

namespace brevanto::llm::kernels {

void fusedScalar(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  // Levels are packed from the low bits up. With 4 bits a word holds 8, so column 13 is in word 1,
  // shifted down by 20.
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
      const float scale = w.scale(r, g);
      const float bias = w.bias(r, g);
      for (std::int64_t i = 0; i < in.m; ++i) {
        const float* xs = in.x + i * w.cols + g * w.groupSize;
        float dot = 0.0f;
        for (int j = 0; j < w.groupSize; ++j) dot += levels[static_cast<std::size_t>(j)] * xs[j];
        // Summing (scale * level + bias) * x over a group gives scale * dot + bias * sum(x), so
        // xsum must hold one input sum per row and group.
        acc[static_cast<std::size_t>(i)] += scale * dot + bias * in.xsum[i * groups + g];
      }
    }
    for (std::int64_t i = 0; i < in.m; ++i) in.y[i * w.rows + r] = acc[static_cast<std::size_t>(i)];
  }
}

// Four bits let a byte split into two nibbles, and the group width makes each group a whole number
// of words.
bool roundingSuits(const QuantizedMatrix& w) { return w.bits == 4 && w.groupSize % 64 == 0; }

float roundedOutputScalar(const QuantizedMatrix& w, std::int64_t row, const std::int32_t* dots, const float* steps,
                          const float* sums) {
  float products[8] = {};
  float biases[8] = {};
  for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
    const auto lane = static_cast<std::size_t>(g % 8);
    // Groups 0, 8, 16 and so on share lane 0. Float addition depends on order, so these lanes and
    // fused steps must stay as in vnniPanelProduct for the results to agree.
    products[lane] = std::fma(static_cast<float>(dots[g]), w.scale(row, g) * steps[g], products[lane]);
    biases[lane] = std::fma(w.bias(row, g), sums[g], biases[lane]);
  }
  return sumLanesInOrder(products) + sumLanesInOrder(biases);
}

void fusedScalarRounded(const RoundingInputs& in, std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / 8;
  const std::int64_t streamBytes = w.cols / 2;
  std::vector<std::int32_t> dots(static_cast<std::size_t>(groups));
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    for (std::int64_t i = 0; i < in.m; ++i) {
      const std::int8_t* even = in.even + i * streamBytes;
      const std::int8_t* odd = in.odd + i * streamBytes;
      for (std::int64_t g = 0; g < groups; ++g) {
        std::int32_t dot = 0;
        for (std::int64_t k = g * wordsPerGroup; k < (g + 1) * wordsPerGroup; ++k) {
          for (int j = 0; j < 4; ++j) {
            // Byte j of word k holds column 8k + 2j in its low nibble and the next column in its
            // high one. For k = 3, j = 2 these are columns 28 and 29, both at stream index 14.
            const auto byte = static_cast<std::int32_t>((words[k] >> (8 * j)) & 0xffu);
            dot += (byte & 0x0f) * even[4 * k + j] + (byte >> 4) * odd[4 * k + j];
          }
        }
        dots[static_cast<std::size_t>(g)] = dot;
      }
      // Subtracting firstRow lets y start at that weight row instead of row 0.
      in.y[i * in.yStride + r - in.firstRow] = roundedOutputScalar(w, r, dots.data(), in.steps + i * groups, in.xsum + i * groups);
    }
  }
}

QuantizedInputs quantizeInputs(const QuantizedMatrix& w, const float* x, std::int64_t m) {
  const std::int64_t groups = w.groupsPerRow();
  QuantizedInputs out;
  const std::int64_t streamBytes = w.cols / 2;
  out.even.resize(static_cast<std::size_t>(m * streamBytes));
  out.odd.resize(out.even.size());
  out.sums.resize(static_cast<std::size_t>(m * groups));
  out.groupSteps.resize(out.sums.size());
  const bool vector = cpuHasAvx2();
  for (std::int64_t i = 0; i < m; ++i) {
    const float* row = x + i * w.cols;
    float* groupSteps = out.groupSteps.data() + i * groups;
    std::int8_t* even = out.even.data() + i * streamBytes;
    std::int8_t* odd = out.odd.data() + i * streamBytes;
    if (vector) {
      // Fills the steps, sums and both streams for this row, so the scalar steps below are
      // skipped.
      roundInputRowAvx2(row, w.cols, w.groupSize, groupSteps, out.sums.data() + i * groups, even, odd);
      continue;
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      float peak = 0.0f;
      for (int j = 0; j < w.groupSize; ++j) peak = std::max(peak, std::fabs(row[g * w.groupSize + j]));
      // The largest magnitude maps to 127: a peak of 2.54 gives a step of 0.02, and an input of
      // -1.0 becomes -50.
      groupSteps[g] = peak / 127.0f;
    }
    auto level = [&](std::int64_t column) {
      const float step = groupSteps[column / w.groupSize];
      // A group of zeros has step 0; its levels are set to 0 without dividing.
      return static_cast<std::int8_t>(step > 0.0f ? std::nearbyint(row[column] / step) : 0.0f);
    };
    for (std::int64_t g = 0; g < groups; ++g) {
      int total = 0;
      for (int j = 0; j < w.groupSize; ++j) total += level(g * w.groupSize + j);
      out.sums[static_cast<std::size_t>(i * groups + g)] = static_cast<float>(total) * groupSteps[g];
    }
    // Word k holds columns 8k … 8k+7; its even nibbles 8k, 8k+2, 8k+4, 8k+6.
    for (std::int64_t word = 0; word < w.cols / 8; ++word) {
      for (int j = 0; j < 4; ++j) {
        even[word * 4 + j] = level(word * 8 + 2 * j);
        odd[word * 4 + j] = level(word * 8 + 2 * j + 1);
      }
    }
  }
  return out;
}

}  // namespace brevanto::llm::kernels
