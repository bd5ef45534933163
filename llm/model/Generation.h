#pragma once

// Token generation over a text model: the prompt is run in steps of
// `prefillStep` positions, then one token at a time until a stop token or
// the token limit. Temperature 0 is greedy (the most likely token, the
// lowest id on a tie); above 0 tokens are drawn from the tempered
// distribution cut to the top-p mass, with a seeded generator.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "llm/model/TextModel.h"

namespace brevanto::llm {

struct GenerationParameters {
  std::optional<int> maxTokens;  // nothing: until a stop token
  float temperature = 0.6f;
  float topP = 1.0f;
  int prefillStep = 512;
  std::uint64_t seed = 0;
};

struct GenerationResult {
  std::vector<std::int32_t> tokens;  // without the stop token
  bool stopped = false;              // ended on a stop token (not the limit)
};

// Throws std::invalid_argument for an empty prompt; stops early (returning
// what it has) when `stop` is requested.
GenerationResult generate(TextModel& model, const std::vector<std::int32_t>& prompt,
                          const GenerationParameters& parameters, const std::set<std::int32_t>& stopTokens,
                          std::stop_token stop = {},
                          const std::function<void(std::int32_t)>& onToken = {});

}  // namespace brevanto::llm
