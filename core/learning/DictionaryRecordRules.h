#pragma once

// What a dictionary record may hold, whoever hands it in: a pulled or merged
// sync file, the settings program over the bus, the word editor. Learned
// words become candidates the engine commits into any field, so a record
// that is not a word of this system (a control character, a bidi override,
// a key the layout cannot type, a 300,000-character "word") is refused here,
// not stored.
//
// - A Chinese word (at most maxWordChars Hanzi) is kept only under a key
//   sequence its characters' readings type, worked out as a word added by
//   hand is keyed (ManualWordKeying::isKeying, polyphones allowed): every
//   character a unified ideograph the readings index knows. A look-alike
//   compatibility ideograph (U+F900 豈), a character without a reading or a
//   key that is not a reading of the word is refused, so no pulled or merged
//   record can take over a key it does not type.
// - An English word of 2 to 20 ASCII letters (UserBoostOverlay::isEnglishWord)
//   is keyed by its lower-cased form.
// - A word added by hand is at most ManualWordKeying::maxChars Hanzi, or an
//   English word.
// - A correction pair replaces Hanzi by Hanzi (each at most maxWordChars
//   unified ideographs with a reading), under toneless syllables of pinyin
//   letters joined by single spaces (possibly none).
// - Counts are clamped to [0, maxCount], last-use times to 1970..2200.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <memory>

#include "core/learning/SyncRecords.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::DictionaryRecordRules {

// Hanzi of a learned word or of either side of a correction pair.
inline constexpr std::size_t maxWordChars = 16;
// A count above what local use could reach is taken as this many, so no
// synced file can put a word first for its keys for ever.
inline constexpr std::int64_t maxCount = 1'000'000;
// 2200-01-01 00:00:00 UTC (the system clock's nanoseconds reach only 2262).
inline constexpr std::int64_t maxSeconds = 7'258'118'400;
// The largest lists one pull or merge file may carry.
inline constexpr std::size_t maxWordRecords = 200'000;
inline constexpr std::size_t maxPairRecords = 200'000;
// The largest sync document read (a pull's reply, a file to merge).
inline constexpr std::size_t maxDocumentBytes = 32 * 1024 * 1024;

// The readings and the Xiaohe decoder Chinese records are checked against:
// the ones the word editor keys words with.
struct Keying {
  PinyinReadingIndex readings;
  ShuangpinDecoder decoder;

  // The files the engine loads (the lexicon override folder first), loaded
  // on first use; throws what EngineLoader::readings throws.
  static std::shared_ptr<const Keying> shipped();
};

bool isWord(std::string_view keySeq, std::string_view word, const Keying& keying);
bool isManualWord(std::string_view keySeq, std::string_view word, const Keying& keying);
bool isPair(std::string_view contextPinyin, std::string_view wrong, std::string_view right, const Keying& keying);

struct Screening {
  std::size_t wordsRefused = 0;
  std::size_t pairsRefused = 0;
  std::size_t countsClamped = 0;      // counts above maxCount (words and pairs)
  std::size_t pairCountsClamped = 0;  // of these, the pairs' ones

  std::size_t refused() const noexcept { return wordsRefused + pairsRefused; }
};

// Drops the records that are not words or pairs of this system and clamps
// the counts and times of the rest, keeping their order.
Screening screen(SyncRecords& records, const Keying& keying);

// A word added by hand that isManualWord refuses.
class RefusedWord : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// Throws RefusedWord.
void requireManualWord(std::string_view keySeq, std::string_view word, const Keying& keying);

}  // namespace brevanto::DictionaryRecordRules
