#pragma once

// The plain values in which the conversion engine hands out its answers.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brevanto {

enum class CandidateSource {
  base,         // a word of the shipped lexicon
  userOverlay,  // a word only the user-boost overlay supplies
  fallback,     // placeholder for a syllable without a word, or an odd trailing key
  englishWord,  // a word of the English word list
  english,      // built by the input session for a typed English token, never by the engine
};

struct Candidate {
  std::int64_t id = 0;  // position in its list
  std::string word;
  std::string code;
  std::int64_t syllableCount = 0;
  std::int64_t keyCount = 0;
  double score = 0.0;
  CandidateSource source = CandidateSource::base;

  Candidate() = default;
  // Without keyCount the candidate covers two keys per syllable.
  Candidate(std::int64_t id_, std::string word_, std::string code_, std::int64_t syllableCount_,
            std::optional<std::int64_t> keyCount_, double score_, CandidateSource source_)
      : id(id_),
        word(std::move(word_)),
        code(std::move(code_)),
        syllableCount(syllableCount_),
        keyCount(keyCount_.value_or(syllableCount_ * 2)),
        score(score_),
        source(source_) {}

  // Scores compare as doubles, so a NaN score never equals anything.
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A half-open range of key offsets, lower ..< upper.
struct KeyRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  constexpr KeyRange() = default;
  // Throws std::invalid_argument when upper < lower.
  constexpr KeyRange(std::int64_t lower_, std::int64_t upper_) : lower(lower_), upper(upper_) {
    if (upper_ < lower_) throw std::invalid_argument("KeyRange: upper bound below lower bound");
  }

  constexpr std::int64_t count() const { return upper - lower; }
  constexpr bool isEmpty() const { return upper == lower; }
  constexpr bool contains(std::int64_t offset) const { return offset >= lower && offset < upper; }

  friend constexpr bool operator==(const KeyRange&, const KeyRange&) = default;
};

// One word of a converted sentence and the keys it covers.
struct WordSpan {
  std::string word;
  std::string code;
  KeyRange range;

  std::int64_t keyCount() const { return range.count(); }

  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

// One whole-sentence alternative.
struct NBestCandidate {
  std::string text;
  double score = 0.0;
  std::vector<WordSpan> spans;

  friend bool operator==(const NBestCandidate&, const NBestCandidate&) = default;
};

}  // namespace brevanto
