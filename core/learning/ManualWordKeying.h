#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevanto {

class PinyinReadingIndex;
class ShuangpinDecoder;

// The key sequences under which a word added by hand can be stored: every
// distinct double-pinyin key sequence its characters' readings allow (a
// Chinese word of up to six Hanzi), or its lower-cased form (an English word
// of 2 to 20 letters).
namespace ManualWordKeying {

inline constexpr std::size_t maxChars = 6;

struct Option {
  std::string keySeq;
  // Toneless syllables joined by single spaces; an English word as typed.
  std::string reading;

  friend bool operator==(const Option&, const Option&) = default;
};

struct Failure {
  enum class Kind { tooLong, notHanzi, noReading, empty, unencodable, notEnglishWord };

  Kind kind = Kind::empty;
  std::string character;  // notHanzi, noReading
  std::int64_t max = 0;   // tooLong

  static Failure tooLong(std::int64_t max) { return {Kind::tooLong, {}, max}; }
  static Failure notHanzi(std::string character) { return {Kind::notHanzi, std::move(character), 0}; }
  static Failure noReading(std::string character) { return {Kind::noReading, std::move(character), 0}; }
  static Failure empty() { return {Kind::empty, {}, 0}; }
  static Failure unencodable() { return {Kind::unencodable, {}, 0}; }
  static Failure notEnglishWord() { return {Kind::notEnglishWord, {}, 0}; }

  friend bool operator==(const Failure&, const Failure&) = default;
};

// The text without white space and line breaks at either end: the word
// that is stored.
std::string trimmed(std::string_view text);

// A user-facing sentence for a failure.
std::string describe(const Failure& failure);

// A non-empty list of options, or why there is none. `limit` caps the
// reading combinations considered (at least one).
using Result = std::variant<std::vector<Option>, Failure>;

Result options(std::string_view text, const PinyinReadingIndex& readings, const ShuangpinDecoder& decoder,
               std::int64_t limit);

// Whether `keySeq` is one of the key sequences `options` gives the Chinese
// word `word` (taken as it is, not trimmed), with no cap on the
// combinations: every character a unified ideograph with a reading, and each
// two keys the code of one of its character's readings. At most `maxHanzi`
// characters.
bool isKeying(std::string_view keySeq, std::string_view word, const PinyinReadingIndex& readings,
              const ShuangpinDecoder& decoder, std::size_t maxHanzi);

}  // namespace ManualWordKeying

}  // namespace brevanto
