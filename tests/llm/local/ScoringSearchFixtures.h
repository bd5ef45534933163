#pragma once

// Models for the scoring and clause-search tests, all over the real Qwen3
// tokenizer: a bigram model whose log-probabilities follow from a planted
// table, and a small random hybrid model whose caches matter.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "llm/model/ModelContainer.h"
#include "llm/tokenizer/Tokenizer.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm::testing {

inline constexpr std::int64_t kQwenVocabulary = 151936;

// The tokenizer of build/npm (nothing when it is not installed).
std::shared_ptr<const Tokenizer> qwen3Tokenizer();
// The one id of a text that encodes to a single token (fails the test otherwise).
std::int32_t singleId(const Tokenizer& tokenizer, const std::string& text);

// Logits of the next token after a context token; every pair not listed has
// logit 0, and contexts not listed give every token logit 0.
struct BigramTable {
  std::map<std::int32_t, std::map<std::int32_t, float>> logits;
  // Natural-log p(next | previous token), from the table alone.
  double logProbability(std::int32_t previous, std::int32_t next) const;
  double logProbability(std::int32_t previous, const std::vector<std::int32_t>& tokens) const;
};

// One layer whose attention and MLP add nothing, so the logits depend only
// on the last token: exactly the table's (at most 15 planted contexts).
void writeBigramModel(const std::filesystem::path& folder, const BigramTable& table);
// A seeded Qwen3.5-style model (Gated DeltaNet and full attention) with
// dense weights.
void writeRandomHybridModel(const std::filesystem::path& folder, std::int64_t vocabulary);

// A byte-level tokenizer without merges (ids 0–255, one per byte) with
// "<|endoftext|>" 256, "<|im_start|>" 257 and the end token "<|im_end|>" 258:
// real encoding over a vocabulary small enough for many cheap passes.
std::shared_ptr<const Tokenizer> byteTokenizer();

LoadedModel loadModel(const std::filesystem::path& folder, std::shared_ptr<const Tokenizer> tokenizer);

// A model written into a folder of its own and loaded, kept by a test suite.
struct SuiteModel {
  ::brevanto::testing::TempDir folder;
  LoadedModel loaded;
};
std::unique_ptr<SuiteModel> bigramSuiteModel(const BigramTable& table);

}  // namespace brevanto::llm::testing
