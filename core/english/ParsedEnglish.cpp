/*
 * Holds the parsed word list in two shapes: hash maps for lookups by whole string, and byte-sorted
 * key tables for spans and prefixes. The constructor derives the sorted tables from the maps and
 * then takes the maps over. Later calls only read, so the shapes cannot drift apart.
 */
#include "core/english/ParsedEnglish.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brevanto {
namespace {

// Sorting must use the same byte comparison as the searches below, or they would miss keys that
// are present.
bool bytesLess(std::string_view a, std::string_view b) {
  return compareBytes(asBytes(a), asBytes(b)) < 0;
}

// Lower bound of `query` among the keys of `keys`.
std::size_t lowerBound(const PackedKeys& keys, std::span<const std::uint8_t> query) noexcept {
  // Gives the first index whose key is not below the query, or count() when there is none; hasWord
  // tests for that end value before reading a key.
  std::size_t lo = 0;
  std::size_t hi = keys.count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (compareBytes(keys.key(mid), query) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

ParsedEnglish::ParsedEnglish(EnglishLexicon::Entries entries, EnglishLexicon::ZipfMap zipf) {
  // The views point into the two maps passed in, which must stay untouched until the tables are
  // built.
  struct Row {
    std::string_view key;
    std::string_view canonical;
    double logProb;
  };
  std::vector<Row> rows;
  rows.reserve(std::min(zipf.size(), entries.size()));
  // Only words with both a Zipf value and a display form enter the edge tables. The logarithm is
  // computed here once, so the span lookup just reads it.
  for (const auto& [key, value] : zipf) {
    const auto display = entries.find(key);
    if (display == entries.end()) continue;
    rows.push_back({key, display->second, EnglishLexicon::logProbabilityOfZipf(value)});
  }
  // Keys are unique, so byte order alone makes the order total.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return bytesLess(a.key, b.key); });

  std::vector<std::string_view> keys;
  keys.reserve(rows.size());
  sortedCanonical_.reserve(rows.size());
  sortedLogProbability_.reserve(rows.size());
  // The three tables are filled in the same order, so position i in each describes the same word.
  for (const Row& row : rows) {
    keys.push_back(row.key);
    sortedCanonical_.emplace_back(row.canonical);
    sortedLogProbability_.push_back(row.logProb);
  }
  sortedKeys_ = PackedKeys(keys);

  // The vector is reused for a second table over all listed keys, as a prefix test must also see
  // words without a Zipf value.
  keys.clear();
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end(), bytesLess);
  allKeysSorted_ = PackedKeys(keys);

  // Moved last, since the rows and key views above refer to strings inside these maps.
  canonicalByKey_ = std::move(entries);
  zipfByKey_ = std::move(zipf);
}

// The view refers to the string in the table, so it must not outlive this object.
std::optional<std::string_view> ParsedEnglish::canonical(std::string_view lowercased) const {
  const auto it = canonicalByKey_.find(lowercased);
  if (it == canonicalByKey_.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool ParsedEnglish::contains(std::string_view lowercased) const {
  return canonicalByKey_.find(lowercased) != canonicalByKey_.end();
}

std::optional<double> ParsedEnglish::logProbability(std::string_view lowercased) const {
  const auto it = zipfByKey_.find(lowercased);
  if (it == zipfByKey_.end()) return std::nullopt;
  return EnglishLexicon::logProbabilityOfZipf(it->second);
}

// Both maps must know the word; one listed without a Zipf value has a canonical form but no edge.
std::optional<EnglishEdge> ParsedEnglish::edge(std::string_view lowercased) const {
  const auto display = canonicalByKey_.find(lowercased);
  if (display == canonicalByKey_.end()) return std::nullopt;
  const auto z = zipfByKey_.find(lowercased);
  if (z == zipfByKey_.end()) return std::nullopt;
  return EnglishEdge{display->second, EnglishLexicon::logProbabilityOfZipf(z->second)};
}

// Searches the sorted tables, so the span needs no conversion to a string key. The range is
// checked first, which keeps end - start from wrapping.
std::optional<EnglishEdge> ParsedEnglish::edge(std::span<const std::uint8_t> bytes,
                                               std::size_t start, std::size_t end) const noexcept {
  if (start > end || end > bytes.size()) return std::nullopt;
  const auto query = bytes.subspan(start, end - start);
  std::size_t lo = 0;
  std::size_t hi = sortedKeys_.count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int order = compareBytes(sortedKeys_.key(mid), query);
    // Keys are unique, so the first equal key is the answer and the search can stop early.
    if (order == 0) return EnglishEdge{sortedCanonical_[mid], sortedLogProbability_[mid]};
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

// The lower bound is the first key that could begin with the prefix; if it does not, no later key
// does. A key shorter than the prefix fails the size test before memcmp could read past it.
bool ParsedEnglish::hasWord(std::string_view prefix) const noexcept {
  if (prefix.empty()) return allKeysSorted_.count() > 0;
  const auto p = asBytes(prefix);
  const std::size_t at = lowerBound(allKeysSorted_, p);
  if (at >= allKeysSorted_.count()) return false;
  const auto key = allKeysSorted_.key(at);
  return key.size() >= p.size() && std::memcmp(key.data(), p.data(), p.size()) == 0;
}

}  // namespace brevanto
