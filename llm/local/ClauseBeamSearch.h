#pragma once

// The most likely readings of one clause, one Hanzi per syllable, searched
// over the model's own Hanzi-only tokens with a beam. Run inside the model
// container's serialised access.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "llm/model/ModelContainer.h"
#include "llm/tokenizer/Tokenizer.h"

namespace brevanto::llm {

// The vocabulary's tokens of one to four Hanzi, by first character; each
// list in ascending id order. Built once per model.
struct HanziTokenIndex {
  struct Token {
    std::int32_t id = 0;
    std::vector<std::string> characters;
  };
  std::unordered_map<std::string, std::vector<Token>> byFirst;
};

// Scans ids from 0 and stops at the 1024th consecutive id without a token.
HanziTokenIndex hanziTokenIndex(const Tokenizer& tokenizer);

// Up to `results` readings of exactly one character per syllable, best first
// (equal scores in ascending text order). `syllables` lists, per syllable, the
// characters allowed there. Throws the runtime's cancellation error (checked
// before the prefill and every step) and its own errors.
std::vector<std::string> searchClause(LoadedModel& model, const HanziTokenIndex& index, const std::string& context,
                                      const std::vector<std::vector<std::string>>& syllables,
                                      std::int64_t beamWidth, std::int64_t results);

}  // namespace brevanto::llm
