#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexicon/StringMap.h"

namespace brevanto {

// The text around the caret as the engine uses it: the word before the caret
// (for the first word's transition) and a recency cache of nearby words.
class ConversionContext {
 public:
  // What precedes a clause.
  struct History {
    enum class Kind { word, clauseStart, unknown };
    Kind kind = Kind::clauseStart;
    std::uint32_t wordID = 0;  // meaningful for Kind::word only

    static History word(std::uint32_t id) { return {Kind::word, id}; }
    static History clauseStart() { return {Kind::clauseStart, 0}; }
    static History unknown() { return {Kind::unknown, 0}; }

    friend bool operator==(const History& a, const History& b) {
      return a.kind == b.kind && (a.kind != Kind::word || a.wordID == b.wordID);
    }
  };

  static constexpr std::size_t filterWords = 1024;  // 65,536 bits

  ConversionContext() = default;
  ConversionContext(History history, std::optional<std::string> historyWord, StringMap<double> cache,
                    double cacheMass);

  static const ConversionContext& none();

  const History& history() const noexcept { return history_; }
  const std::optional<std::string>& historyWord() const noexcept { return historyWord_; }
  const StringMap<double>& cache() const noexcept { return cache_; }
  double cacheMass() const noexcept { return cacheMass_; }
  const std::vector<std::uint64_t>& firstScalarFilter() const noexcept { return firstScalarFilter_; }

  bool isEmpty() const noexcept { return history_.kind == History::Kind::clauseStart && cache_.empty(); }
  std::size_t cachedWordCount() const noexcept { return cache_.size(); }
  // Whether a word whose first scalar is `scalar` may be cached (the filter
  // never rules out a cached word).
  bool mayCache(char32_t scalar) const noexcept {
    if (firstScalarFilter_.empty()) return false;
    const std::uint32_t u = static_cast<std::uint32_t>(scalar);
    return (firstScalarFilter_[(u / 64) % filterWords] >> (u % 64)) & 1U;
  }

  // The filter is not compared: it follows from the cache.
  friend bool operator==(const ConversionContext& a, const ConversionContext& b) {
    return a.history_ == b.history_ && a.historyWord_ == b.historyWord_ && a.cacheMass_ == b.cacheMass_ &&
           a.cache_ == b.cache_;
  }

 private:
  History history_ = History::clauseStart();
  std::optional<std::string> historyWord_;
  StringMap<double> cache_;
  double cacheMass_ = 0.0;
  std::vector<std::uint64_t> firstScalarFilter_;
};

}  // namespace brevanto
