#include "llm/runtime/KernelPaths.h"

#include <algorithm>
#include <vector>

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

}  // namespace brevanto::llm::kernels
