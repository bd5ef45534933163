#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/scheme/CharacterSet.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto {

// One piece of a composition: keys the engine converts, or text the caller
// has already settled (English tokens) and the engine copies unchanged.
struct CompositionSegment {
  enum class Kind { keys, literal };
  Kind kind = Kind::keys;
  std::string text;

  static CompositionSegment keys(std::string text) { return {Kind::keys, std::move(text)}; }
  static CompositionSegment literal(std::string text) { return {Kind::literal, std::move(text)}; }

  friend bool operator==(const CompositionSegment&, const CompositionSegment&) = default;
};

// The conversion of one clause.
struct ClauseConversion {
  std::string keys;  // empty for a literal segment
  std::string text;
  std::vector<Syllable> syllables;
  std::int64_t hanziCount = 0;
  std::optional<std::string> incompleteTail;
  std::optional<std::string> separator;  // one character
  bool isLiteral = false;

  bool isClosed() const noexcept { return separator.has_value(); }

  friend bool operator==(const ClauseConversion&, const ClauseConversion&) = default;
};

// The engine's answer for one composition.
struct EngineResult {
  std::vector<Syllable> syllables;
  std::string engineBest;
  std::vector<WordSpan> bestPath;
  std::int64_t focus = 0;
  std::vector<Candidate> focusCandidates;
  std::optional<std::string> incompleteTail;
  std::optional<Candidate> tailCandidate;
  std::string preeditDisplay;
  std::int64_t preeditCursor = 0;
  std::int64_t hanziCount = 0;
  std::int64_t syllableCount = 0;
  bool endsAtClauseBoundary = false;
  std::vector<ClauseConversion> clauses;  // never empty in a result the engine made

  // The last clause; a result without clauses is a caller error.
  const ClauseConversion& activeClause() const;
  // The last clause with keys, else the last clause.
  std::int64_t rankableClauseIndex() const;
  // The sentence from the first `upTo` clauses (all when absent), with some
  // clause texts replaced.
  std::string stitched(std::optional<std::int64_t> upTo, const std::map<std::int64_t, std::string>& overrides) const;
  // What follows clause `index` in the sentence: its separator and every later clause.
  std::string stitched(std::int64_t after) const;

  friend bool operator==(const EngineResult&, const EngineResult&) = default;
};

// Cutting key runs into clauses at clause separators.
namespace ClauseSplit {

struct Segment {
  std::string keys;
  std::optional<std::string> separator;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// Always at least one segment; the last has no separator.
std::vector<Segment> split(std::string_view keys, const CharacterSet& separators);
// The keys of the clause being typed.
std::string lastKeyedClause(std::string_view keys, const CharacterSet& separators);

}  // namespace ClauseSplit

}  // namespace brevanto
