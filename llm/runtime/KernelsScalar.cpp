#include "llm/runtime/KernelPaths.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "llm/runtime/Kernels.h"

namespace brevanto::llm::kernels {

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
      const float scale = w.scale(r, g);
      const float bias = w.bias(r, g);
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

namespace {

// The input step of each lane of each VNNI block of one row.
void fillLaneSteps(const QuantizedMatrix& w, const float* groupSteps, float* laneSteps) {
  const int blockColumns = w.bits == 4 ? 128 : 64;
  for (std::int64_t b = 0; b < w.cols / blockColumns; ++b) {
    for (int lane = 0; lane < 16; ++lane) {
      laneSteps[b * 16 + lane] = groupSteps[(b * blockColumns + lane * (blockColumns / 16)) / w.groupSize];
    }
  }
}

}  // namespace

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
  out.groupSteps.resize(out.sums.size());
  const bool vector = w.bits == 4 && w.groupSize % 64 == 0 && cpuHasAvx2();
  for (std::int64_t i = 0; i < m; ++i) {
    const float* row = x + i * w.cols;
    float* groupSteps = out.groupSteps.data() + i * groups;
    if (vector) {
      roundInputRowAvx2(row, w.cols, w.groupSize, groupSteps, out.sums.data() + i * groups,
                        out.even.data() + i * streamBytes, out.odd.data() + i * streamBytes);
      fillLaneSteps(w, groupSteps, out.steps.data() + i * blocks * 16);
      continue;
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      float peak = 0.0f;
      for (int j = 0; j < w.groupSize; ++j) peak = std::max(peak, std::fabs(row[g * w.groupSize + j]));
      groupSteps[g] = peak / 127.0f;
    }
    auto level = [&](std::int64_t column) {
      const float step = groupSteps[column / w.groupSize];
      return static_cast<std::int8_t>(step > 0.0f ? std::nearbyint(row[column] / step) : 0.0f);
    };
    for (std::int64_t g = 0; g < groups; ++g) {
      int total = 0;
      for (int j = 0; j < w.groupSize; ++j) total += level(g * w.groupSize + j);
      out.sums[static_cast<std::size_t>(i * groups + g)] = static_cast<float>(total) * groupSteps[g];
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
    fillLaneSteps(w, groupSteps, out.steps.data() + i * blocks * 16);
  }
  return out;
}

}  // namespace brevanto::llm::kernels
