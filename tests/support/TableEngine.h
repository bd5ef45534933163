#pragma once

// A correction engine from small tables, so plan, landing and coordinator
// tests need no shipped data: n-best readings by keys, path scores by text
// and codes, single-character readings by code, and the Xiaohe decoder.
// Copies (withContext) share the tables and the call log. Safe to read from
// any thread once filled.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/EngineResult.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/CorrectionEngine.h"

namespace brevanto::testing {

// The Xiaohe decoder.
const ShuangpinDecoder& xiaoheDecoder();
// The keys of toneless syllables ("ta", "men" → "tamf"); throws when one
// cannot be spelt.
std::string keysOf(std::initializer_list<std::string_view> syllables);

class TableEngine final : public CorrectionEngine {
 public:
  struct NBestCall {
    std::string keys;
    std::int64_t limit = 0;
    bool continuesContext = false;
    friend bool operator==(const NBestCall&, const NBestCall&) = default;
  };

  TableEngine();

  // Readings of a clause's keys, best first, each with its score.
  TableEngine& readings(std::string keys, std::vector<std::pair<std::string, double>> list);
  // A path score beyond the readings' own.
  TableEngine& score(std::string text, std::string codes, double value);
  TableEngine& singles(std::string code, std::vector<std::string> characters);

  std::vector<NBestCandidate> nbest(std::string_view keys, const UserBoostOverlay& overlay,
                                    std::int64_t limit, bool continuesContext) const override;
  // The table's score, else the score of a reading of `codes` with that text.
  std::optional<double> pathScore(std::string_view text, std::string_view codes,
                                  const UserBoostOverlay& overlay,
                                  bool continuesContext) const override;
  std::vector<std::string> singleCharacterReadings(std::string_view code,
                                                   const UserBoostOverlay& overlay) const override;
  const ShuangpinDecoder& decoder() const override { return xiaoheDecoder(); }
  std::shared_ptr<const CorrectionEngine> withContext(ConversionContext context) const override;

  std::vector<NBestCall> nbestCalls() const;
  std::int64_t pathScoreCalls() const;
  std::int64_t contextCopies() const;

 private:
  struct Tables {
    std::map<std::string, std::vector<NBestCandidate>, std::less<>> readings;
    std::map<std::pair<std::string, std::string>, double> scores;
    std::map<std::string, std::vector<std::string>, std::less<>> singles;
    mutable std::mutex mutex;
    mutable std::vector<NBestCall> nbestCalls;
    mutable std::int64_t pathScoreCalls = 0;
    mutable std::int64_t contextCopies = 0;
  };
  std::shared_ptr<Tables> tables_;
};

// A clause conversion of Hanzi text over its keys (one syllable per key
// pair, the odd key as the incomplete tail).
ClauseConversion clauseOf(std::string keys, std::string text,
                          std::optional<std::string> separator = std::nullopt);
ClauseConversion literalOf(std::string text, std::optional<std::string> separator = std::nullopt);

// A readings index from character → readings.
PinyinReadingIndex readingIndexOf(std::map<std::string, std::vector<std::string>> table);

}  // namespace brevanto::testing
