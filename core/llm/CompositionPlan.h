#pragma once

// A composition cut into what a model may change (clauses with their n-best
// readings, the reading in force, keys and pinyin) and what it must leave
// alone (separators, literal text, clauses without a reading), with the
// whole-sentence candidates in which one clause at a time carries another
// reading. Built once per correction request; never changes afterwards.
//
// Lengths, prefixes and suffixes count characters (grapheme clusters);
// readings compare under canonical equivalence. A clause is identified by its
// index in the snapshot's list of clause conversions.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/engine/EngineResult.h"
#include "core/llm/CorrectionEngine.h"
#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMBackendID.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

struct CompositionClause {
  // One run of the reading in force: Hanzi with two keys each, or fixed
  // text reproduced as it is.
  struct WriteSegment {
    enum class Kind { hanzi, fixed };
    Kind kind = Kind::fixed;
    std::string text;
    std::string codes;  // hanzi: the keys of each Hanzi, in order

    static WriteSegment hanzi(std::string text, std::string codes) {
      return {Kind::hanzi, std::move(text), std::move(codes)};
    }
    static WriteSegment fixed(std::string text) { return {Kind::fixed, std::move(text), {}}; }
    friend bool operator==(const WriteSegment&, const WriteSegment&) = default;
  };

  std::int64_t index = 0;
  std::string rawPinyin;  // keys without those of the tail
  std::string pinyin;     // syllables separated by single spaces
  std::vector<NBestCandidate> readings;
  std::string currentReading;  // without the tail
  std::string tail;            // shown after every reading
  std::int64_t syllableCount = 0;
  std::optional<double> currentScore;  // when the reading in force is not among `readings`

  // A reading followed by the tail.
  std::string text(std::string_view reading) const;
  // The first reading with that text, else the current score for the
  // reading in force, else the lowest reading score (0 without readings).
  double score(std::string_view reading) const;
  // The reading in force cut into Hanzi and fixed runs over the keys;
  // nothing when it does not lie over them.
  std::optional<std::vector<WriteSegment>> writeSegments() const;

  friend bool operator==(const CompositionClause&, const CompositionClause&) = default;
};

struct CompositionPart {
  std::variant<CompositionClause, std::string> value;  // a clause, or fixed text

  static CompositionPart clause(CompositionClause clause) { return {std::move(clause)}; }
  static CompositionPart fixed(std::string text) { return {std::move(text)}; }
  bool isClause() const { return std::holds_alternative<CompositionClause>(value); }
  const CompositionClause& asClause() const { return std::get<CompositionClause>(value); }
  const std::string& fixedText() const { return std::get<std::string>(value); }

  friend bool operator==(const CompositionPart&, const CompositionPart&) = default;
};

class CompositionPlan {
 public:
  using Readings = std::map<std::int64_t, std::string>;
  using Limit = std::function<std::int64_t(std::int64_t syllableCount)>;

  // What one clause ranking offers a model.
  struct ClauseRanking {
    std::string before;  // the composition's text before the clause
    std::string after;   // the clause's tail and the text after it
    std::vector<NBestCandidate> candidates;  // the reading in force first
    friend bool operator==(const ClauseRanking&, const ClauseRanking&) = default;
  };

  // The result of landing a written sentence.
  struct WriteLanding {
    std::variant<Readings, CorrectionRejection> value;  // clause texts, or why not

    bool isAccepted() const { return std::holds_alternative<Readings>(value); }
    const Readings& clauseTexts() const { return std::get<Readings>(value); }
    const CorrectionRejection& rejection() const { return std::get<CorrectionRejection>(value); }
    friend bool operator==(const WriteLanding&, const WriteLanding&) = default;
  };

  CompositionPlan(const std::vector<ClauseConversion>& clauses, const Readings& overrides,
                  const CorrectionEngine& engine, const UserBoostOverlay& overlay,
                  const Limit& limit);

  const std::vector<CompositionPart>& parts() const noexcept { return parts_; }
  // The first is the sentence shown now (the base candidate).
  const std::vector<NBestCandidate>& candidates() const noexcept { return candidates_; }

  std::vector<CompositionClause> clauses() const;
  const std::string& baseText() const { return candidates_.front().text; }
  std::int64_t syllableCount() const;
  std::string pinyin() const;
  std::string rawPinyin() const;
  Readings currentReadings() const;
  // Clauses missing from `readings` keep their reading in force.
  std::string text(const Readings& readings) const;
  // Every clause's text in candidate `n` (a valid index).
  Readings clauseTexts(std::size_t n) const;
  // Which reading of its clause candidate `n` swapped in.
  std::optional<std::int64_t> readingIndex(std::size_t n) const;
  // `clause` is one of this plan's.
  ClauseRanking clauseRanking(const CompositionClause& clause, const Readings& readings) const;

  // --- The write pass ---

  // Every clause has write segments and at least one Hanzi run exists.
  bool isWritable() const;
  // The first `count` candidates' texts.
  std::vector<std::string> writeCandidates(std::int64_t count) const;
  // Lands a written sentence part by part, each Hanzi run checked strictly.
  WriteLanding landWrite(std::string_view text, const CorrectionValidator& validator,
                         LLMBackendID backend) const;

 private:
  struct Swap {
    std::int64_t clause = 0;
    std::string reading;
  };

  const CompositionClause* findClause(std::int64_t index) const;

  std::vector<CompositionPart> parts_;
  std::vector<NBestCandidate> candidates_;
  std::vector<std::optional<Swap>> swaps_;  // parallel to candidates_
};

}  // namespace brevanto
