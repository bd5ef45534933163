/*
 * Rebuilds sentence text from converted clauses and cuts typed keys into the pieces between
 * separators. Both halves keep a separator with the clause it closes, so joining clauses in order
 * puts each one back in its place. Clause indices are positions in the clause list, counted from
 * 0.
 */
#include "core/engine/EngineResult.h"

#include <stdexcept>

#include "core/scheme/Characters.h"

namespace brevanto {

const ClauseConversion& EngineResult::activeClause() const {
  if (clauses.empty()) throw std::logic_error("EngineResult: no clauses, so no active clause");
  return clauses.back();
}

std::int64_t EngineResult::rankableClauseIndex() const {
  // Counting from size down to 1 keeps the unsigned index from wrapping below zero. With keys
  // "ab", "", "" the result is 0.
  for (std::size_t i = clauses.size(); i > 0; --i) {
    if (!clauses[i - 1].keys.empty()) return static_cast<std::int64_t>(i - 1);
  }
  // Without any clauses this gives -1, so check before indexing with it.
  return static_cast<std::int64_t>(clauses.size()) - 1;
}

std::string EngineResult::stitched(std::optional<std::int64_t> upTo,
                                   const std::map<std::int64_t, std::string>& overrides) const {
  const auto count = static_cast<std::int64_t>(clauses.size());
  const std::int64_t n = upTo.value_or(count);
  // A count past the end is clamped: 5 of 3 clauses means 3. Zero or less yields an empty string.
  const std::int64_t m = n < count ? n : count;
  std::string out;
  if (m <= 0) return out;
  for (std::int64_t i = 0; i < m; ++i) {
    const ClauseConversion& clause = clauses[static_cast<std::size_t>(i)];
    const auto replaced = overrides.find(i);
    // An override replaces the text alone; the clause's own separator still follows.
    out += replaced != overrides.end() ? replaced->second : clause.text;
    if (clause.separator) out += *clause.separator;
  }
  return out;
}

std::string EngineResult::stitched(std::int64_t after) const {
  if (after < 0 || after >= static_cast<std::int64_t>(clauses.size())) {
    throw std::out_of_range("EngineResult: stitched(after:) names no clause");
  }
  const auto first = static_cast<std::size_t>(after);
  // Starts at the separator, not the text: for "A" closed by "," and then "B", stitched(0) is
  // ",B".
  std::string out = clauses[first].separator.value_or(std::string());
  for (std::size_t i = first + 1; i < clauses.size(); ++i) {
    out += clauses[i].text;
    if (clauses[i].separator) out += *clauses[i].separator;
  }
  return out;
}

namespace ClauseSplit {

std::vector<Segment> split(std::string_view keys, const CharacterSet& separators) {
  std::vector<Segment> segments;
  std::string buffer;
  for (const std::string_view character : characters::split(keys)) {
    if (separators.contains(character)) {
      segments.push_back(Segment{std::move(buffer), std::string(character)});
      buffer.clear();
    } else {
      buffer += character;
    }
  }
  // Pushed even when empty: if "," separates, "ab," gives "ab" with its separator, then an empty
  // open segment.
  segments.push_back(Segment{std::move(buffer), std::nullopt});
  return segments;
}

std::string lastKeyedClause(std::string_view keys, const CharacterSet& separators) {
  // Without a separator the only segment holds all keys, empty or not.
  std::vector<Segment> segments = split(keys, separators);
  // Empty segments are skipped, so "ab,," still yields "ab".
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!it->keys.empty()) return std::move(it->keys);
  }
  return std::string();
}

}  // namespace ClauseSplit

}  // namespace brevanto
