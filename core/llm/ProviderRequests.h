#pragma once

// The records that cross the provider contract. Plain values, copied freely
// between threads. Text lengths count characters (grapheme clusters).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/llm/LLMBackendID.h"
#include "core/llm/PolishStyleShot.h"

namespace brevanto {

// One request to write a corrected sentence.
struct CorrectionRequest {
  std::uint64_t id = 0;           // the session request it belongs to
  std::string precedingContext;
  std::string followingContext;   // empty when there is none
  std::string rawPinyin;          // typed keys, fixed text in place
  std::string engineBest;         // the sentence the model is to check
  std::int64_t maxNewTokens = 0;  // the answer's token budget
  std::optional<std::string> pinyin;  // full pinyin, syllables spaced
  std::optional<std::vector<std::string>> writeCandidates;

  // The answer budget of a sentence: 2 per character plus 8, at most 256.
  static std::int64_t tokenBudget(std::string_view engineBest);

  CorrectionRequest() = default;
  // Every field given.
  CorrectionRequest(std::uint64_t id_, std::string precedingContext_, std::string rawPinyin_,
                    std::string engineBest_, std::int64_t maxNewTokens_,
                    std::optional<std::string> pinyin_,
                    std::optional<std::vector<std::string>> writeCandidates_,
                    std::string followingContext_);
  // The budget from `engineBest` (tokenBudget).
  CorrectionRequest(std::uint64_t id_, std::string precedingContext_, std::string rawPinyin_,
                    std::string engineBest_, std::optional<std::string> pinyin_,
                    std::optional<std::vector<std::string>> writeCandidates_,
                    std::string followingContext_);

  friend bool operator==(const CorrectionRequest&, const CorrectionRequest&) = default;
};

// Choose one reading of a part of the sentence.
struct RankingRequest {
  std::uint64_t requestID = 0;
  std::string precedingContext;
  std::string followingContext;
  std::string rawPinyin;                  // the keys of the part being ranked
  std::vector<NBestCandidate> candidates;  // in the order the model sees them
  std::optional<std::string> pinyin;

  friend bool operator==(const RankingRequest&, const RankingRequest&) = default;
};

struct RankingResult {
  std::int64_t bestIndex = 0;                 // into the request's candidates, from 0
  std::optional<std::vector<double>> scores;  // one per candidate, when computed

  friend bool operator==(const RankingResult&, const RankingResult&) = default;
};

struct CorrectionResult {
  std::string text;  // as written; the pass normalises it before use
  LLMBackendID backend = LLMBackendID::null;

  friend bool operator==(const CorrectionResult&, const CorrectionResult&) = default;
};

// A beam search over the characters each syllable allows. No equality.
struct ClauseSearchRequest {
  std::uint64_t requestID = 0;
  std::string precedingContext;
  std::vector<std::vector<std::string>> syllables;  // allowed characters per syllable
  std::int64_t beamWidth = 0;
  std::int64_t results = 0;  // how many best texts to return
};

struct PolishStyle;

struct PolishRequest {
  static constexpr std::int64_t maxTokensHeadroom = 32;

  std::uint64_t requestID = 0;
  std::string text;  // the sentence to rewrite
  std::string precedingContext;
  std::string followingContext;
  std::string systemPrompt;
  std::vector<PolishStyleShot> shots;
  std::int64_t maxTokens = 0;

  // ceil(slack + n × factor) + 32, in checked arithmetic: a band outside
  // the style's valid range counts as the built-in style's.
  static std::int64_t maxTokensFor(std::int64_t sourceLength, const PolishStyle& style);

  PolishRequest() = default;
  PolishRequest(std::uint64_t requestID_, std::string text_, std::string precedingContext_,
                std::string followingContext_, std::string systemPrompt_,
                std::vector<PolishStyleShot> shots_, std::int64_t maxTokens_)
      : requestID(requestID_),
        text(std::move(text_)),
        precedingContext(std::move(precedingContext_)),
        followingContext(std::move(followingContext_)),
        systemPrompt(std::move(systemPrompt_)),
        shots(std::move(shots_)),
        maxTokens(maxTokens_) {}
  // Prompt and examples from the style, the budget from the text.
  PolishRequest(std::uint64_t requestID_, std::string text_, std::string precedingContext_,
                std::string followingContext_, const PolishStyle& style);

  friend bool operator==(const PolishRequest&, const PolishRequest&) = default;
};

struct CompletionRequest {
  std::uint64_t requestID = 0;
  std::string text;  // the settled sentence to continue
  std::string precedingContext;
  std::int64_t maxTokens = 0;

  CompletionRequest() = default;
  CompletionRequest(std::uint64_t requestID_, std::string text_, std::string precedingContext_,
                    std::int64_t maxTokens_)
      : requestID(requestID_),
        text(std::move(text_)),
        precedingContext(std::move(precedingContext_)),
        maxTokens(maxTokens_) {}
  // The budget from the text: twice its continuation limit plus 8.
  CompletionRequest(std::uint64_t requestID_, std::string text_, std::string precedingContext_);

  friend bool operator==(const CompletionRequest&, const CompletionRequest&) = default;
};

}  // namespace brevanto
