#pragma once

// Turns double-pinyin keys into pinyin syllables and syllables back into
// keys. Pairs are counted strictly from the start of the key string; an odd
// last key is kept apart as the incomplete tail.

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheme/SchemeDefinition.h"

namespace brevanto {

struct Syllable {
  std::string code;                   // the two keys as typed
  std::optional<std::string> pinyin;  // absent when the pair spells nothing
  bool isComplete = true;

  friend bool operator==(const Syllable&, const Syllable&) = default;
};

struct DecodeResult {
  std::vector<Syllable> syllables;
  std::optional<std::string> incompleteTail;

  // The syllables' codes in order; the tail is not one of them.
  std::vector<std::string> codes() const;

  friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

// A plain value: copies share the lookup tables built at construction and
// may be used from any thread at once.
class ShuangpinDecoder {
 public:
  explicit ShuangpinDecoder(const SchemeDefinition& scheme);

  const SchemeDefinition& scheme() const noexcept;

  // The pinyin of one two-key code; absent unless the code is exactly two
  // characters that spell a syllable.
  std::optional<std::string> decodeSyllable(std::string_view code) const;
  // The same without a copy; the view stays valid while this decoder or a
  // copy of it lives.
  std::optional<std::string_view> decodeSyllableView(std::string_view code) const noexcept;

  DecodeResult decode(std::string_view keys) const;

  // The two-key code of one toneless syllable ("ü" written as that letter).
  std::optional<std::string> encode(std::string_view syllable) const;
  // The key string of a sequence of syllables: empty for an empty list,
  // absent as soon as one syllable cannot be spelt.
  std::optional<std::string> encode(std::span<const std::string> tonelessSyllables) const;
  std::optional<std::string> encode(std::span<const std::string_view> tonelessSyllables) const;
  std::optional<std::string> encode(
      std::initializer_list<std::string_view> tonelessSyllables) const;

 private:
  struct Tables;
  const std::string* find(std::string_view code) const noexcept;

  std::shared_ptr<const Tables> tables_;
};

}  // namespace brevanto
