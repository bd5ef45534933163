/*
 * Runs a prompt through the model and then draws tokens one by one. generate() makes a fresh
 * cache, fills it with the prompt up to its last token, and then loops: one token goes in, logits
 * come out, pick() chooses the next token, and that one goes back in. The random engine lives for
 * the whole call, so the seed fixes the sequence of draws.
 */
#include "llm/model/Generation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

namespace brevanto::llm {

namespace {

std::int32_t pick(std::span<const float> logits, const GenerationParameters& parameters, std::mt19937_64& engine) {
  if (parameters.temperature <= 0.0f) {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
  }
  // The weights are a softmax without its division. Subtracting the peak gives the largest logit
  // weight 1 and keeps the exponent at or below 0, so exp cannot overflow.
  const float peak = *std::max_element(logits.begin(), logits.end());
  std::vector<double> weights(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) {
    weights[i] = std::exp(static_cast<double>((logits[i] - peak) / parameters.temperature));
  }
  std::vector<std::int32_t> order(logits.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return weights[static_cast<std::size_t>(a)] > weights[static_cast<std::size_t>(b)];
  });
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  double kept = 0.0;
  std::size_t count = 0;
  // The count == 0 test keeps the top id even when topP is 0. With weights 1, 0.5, 0.25 and topP
  // 0.8 the bound is 1.4, so two ids stay and kept is 1.5.
  while (count < order.size() && (count == 0 || kept < static_cast<double>(parameters.topP) * total)) {
    kept += weights[static_cast<std::size_t>(order[count++])];
  }
  std::uniform_real_distribution<double> uniform(0.0, kept);
  double draw = uniform(engine);
  for (std::size_t i = 0; i < count; ++i) {
    draw -= weights[static_cast<std::size_t>(order[i])];
    if (draw <= 0.0) return order[i];
  }
  // Rounding can leave draw just above 0 after the last subtraction; the last kept id takes it.
  return order[count - 1];
}

}  // namespace

GenerationResult generate(TextModel& model, const std::vector<std::int32_t>& prompt,
                          const GenerationParameters& parameters, const std::set<std::int32_t>& stopTokens,
                          std::stop_token stop, const std::function<void(std::int32_t)>& onToken) {
  if (prompt.empty()) throw std::invalid_argument("generate: an empty prompt");
  GenerationResult result;
  if (parameters.maxTokens && *parameters.maxTokens <= 0) return result;
  std::mt19937_64 engine(parameters.seed);
  auto cache = model.makeCache();
  const std::int64_t step = std::max(parameters.prefillStep, 1);
  // All prompt positions but the last through the model in steps; the last
  // one yields the first token's logits.
  std::size_t done = 0;
  // 1025 prompt tokens at step 512 run as 512 and 512, leaving one; a prompt of one token skips
  // the loop.
  while (prompt.size() - done > 1) {
    if (stop.stop_requested()) return result;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(step), prompt.size() - 1 - done);
    model.forwardHidden(TokenBatch::single({prompt.begin() + static_cast<std::ptrdiff_t>(done),
                                            prompt.begin() + static_cast<std::ptrdiff_t>(done + count)}),
                        cache);
    done += count;
  }
  std::int32_t next = prompt.back();
  for (;;) {
    if (stop.stop_requested()) return result;
    const FloatArray hidden = model.forwardHidden(TokenBatch::single({next}), cache);
    const FloatArray logits = model.logits(hidden.data(), 1);
    next = pick(logits.span(), parameters, engine);
    // Tested before the push, so a stop token reaches neither the result nor onToken.
    if (stopTokens.count(next)) {
      result.stopped = true;
      return result;
    }
    result.tokens.push_back(next);
    if (onToken) onToken(next);
    if (parameters.maxTokens && static_cast<int>(result.tokens.size()) >= *parameters.maxTokens) return result;
  }
}

}  // namespace brevanto::llm
