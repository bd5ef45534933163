/*
 * Decides which dictionary records are accepted and brings the numbers of accepted ones into
 * range. The word checks try the English rule first and then the Chinese one, which needs the
 * readings and decoder in Keying; pairs are checked side by side with their pinyin context. screen
 * applies the checks to a whole batch and edits it in place, while requireManualWord turns a
 * refusal of a single word into an exception.
 */
#include "core/learning/DictionaryRecordRules.h"

#include <algorithm>
#include <utility>

#include "core/engine/EngineLoader.h"
#include "core/learning/ManualWordKeying.h"
#include "core/scheme/FlypyScheme.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/overlay/UserBoostOverlay.h"
#include "platform/Text.h"

namespace brevanto::DictionaryRecordRules {
namespace {

// Hanzi scalars counted, or none when any scalar is something else (a
// control character, a bidi override, punctuation, a Latin letter) or the
// bytes are not UTF-8.
std::size_t hanziCount(std::string_view text, std::size_t atMost, const Keying& keying) {
  // Four bytes at most per scalar: a longer text cannot be within the bound.
  if (text.empty() || text.size() > 4 * atMost || !platform::isValidUtf8(text)) return 0;
  // Zero stands for a refusal as well as for no characters, so callers test for more than zero.
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(text, offset);
    const std::string_view character = text.substr(offset, step.length);
    if (!PinyinReadingIndex::isHanziCharacter(character) || !platform::isUnifiedIdeograph(step.scalar) ||
        keying.readings.readings(character).empty()) {
      return 0;
    }
    offset += step.length;
    // The byte bound alone is too loose: with atMost 16 it lets 64 bytes through, which hold 21
    // Hanzi of three bytes each.
    if (++count > atMost) return 0;
  }
  return count;
}

bool isKeyLetters(std::string_view keys) {
  return std::all_of(keys.begin(), keys.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The word keeps its capitals and only the key is lower case: "Hello" passes under "hello" but not
// under "Hello".
bool isEnglishRecord(std::string_view keySeq, std::string_view word) {
  return UserBoostOverlay::isEnglishWord(word) && platform::asciiLowercased(word) == keySeq;
}

// With atMost 16 the bounds leave words of up to 64 bytes and keys of up to 32 letters, two per
// character; only those reach the costlier comparison with the readings.
bool isChineseRecord(std::string_view keySeq, std::string_view word, std::size_t atMost, const Keying& keying) {
  // Cheap bounds first: a hostile file may hold 200,000 records.
  if (word.empty() || word.size() > 4 * atMost || keySeq.size() > 2 * atMost || !isKeyLetters(keySeq)) return false;
  return ManualWordKeying::isKeying(keySeq, word, keying.readings, keying.decoder, atMost);
}

// One toneless syllable: pinyin letters, "ü" included.
bool isSyllable(std::string_view syllable) {
  // The limit counts bytes, and "ü" takes more than one, so the loop steps over it as a unit.
  if (syllable.empty() || syllable.size() > 12) return false;
  for (std::size_t offset = 0; offset < syllable.size();) {
    if (syllable.substr(offset).starts_with("ü")) {
      offset += std::string_view("ü").size();
    } else if (syllable[offset] >= 'a' && syllable[offset] <= 'z') {
      ++offset;
    } else {
      return false;
    }
  }
  return true;
}

bool isContext(std::string_view context) {
  if (context.empty()) return true;
  std::size_t syllables = 0;
  // For "ni hao" the first round checks "ni" and moves start to 3, the second finds no space,
  // checks "hao" and accepts. A leading, trailing or doubled space yields an empty syllable and is
  // refused.
  for (std::size_t start = 0;;) {
    const std::size_t space = context.find(' ', start);
    if (!isSyllable(context.substr(start, space == std::string_view::npos ? space : space - start))) return false;
    if (++syllables > maxWordChars) return false;
    if (space == std::string_view::npos) return true;
    start = space + 1;
  }
}

// Only a count above the limit is tallied: 1,000,001 becomes 1,000,000 and adds one to clamped,
// while a negative count becomes 0 silently.
std::int64_t clampedCount(std::int64_t count, std::size_t& clamped) {
  if (count > maxCount) {
    ++clamped;
    return maxCount;
  }
  return std::max<std::int64_t>(count, 0);
}

}  // namespace

std::shared_ptr<const Keying> Keying::shipped() {
  // The static is set up once, even with several threads calling. When loading throws, it stays
  // unset and the next call tries again.
  static const std::shared_ptr<const Keying> keying =
      std::make_shared<const Keying>(Keying{EngineLoader().readings(), ShuangpinDecoder(FlypyScheme::flypy())});
  return keying;
}

bool isWord(std::string_view keySeq, std::string_view word, const Keying& keying) {
  return isEnglishRecord(keySeq, word) || isChineseRecord(keySeq, word, maxWordChars, keying);
}

bool isManualWord(std::string_view keySeq, std::string_view word, const Keying& keying) {
  return isEnglishRecord(keySeq, word) || isChineseRecord(keySeq, word, ManualWordKeying::maxChars, keying);
}

bool isPair(std::string_view contextPinyin, std::string_view wrong, std::string_view right, const Keying& keying) {
  // An empty side counts zero Hanzi and refuses the pair, whereas an empty context is accepted.
  return hanziCount(wrong, maxWordChars, keying) > 0 && hanziCount(right, maxWordChars, keying) > 0 &&
         isContext(contextPinyin);
}

Screening screen(SyncRecords& records, const Keying& keying) {
  Screening out;
  std::erase_if(records.words, [&](SyncWord& record) {
    // Tested before clamping, so a refused record adds nothing to the clamp tallies.
    if (!isWord(record.keySeq, record.word, keying)) {
      ++out.wordsRefused;
      return true;
    }
    record.count = clampedCount(record.count, out.countsClamped);
    record.lastUsed = std::clamp<std::int64_t>(record.lastUsed, 0, maxSeconds);
    return false;
  });
  std::erase_if(records.pairs, [&](SyncPair& record) {
    if (!isPair(record.contextPinyin, record.wrong, record.right, keying)) {
      ++out.pairsRefused;
      return true;
    }
    record.count = clampedCount(record.count, out.pairCountsClamped);
    return false;
  });
  // Pairs were tallied apart; adding them last makes countsClamped the total. Two words and three
  // pairs clamped give 5, with pairCountsClamped 3.
  out.countsClamped += out.pairCountsClamped;
  return out;
}

void requireManualWord(std::string_view keySeq, std::string_view word, const Keying& keying) {
  if (isManualWord(keySeq, word, keying)) return;
  // The Hanzi limit follows its constant, but the English range is written out and must be kept in
  // step with the check.
  throw RefusedWord("a word added by hand is up to " + std::to_string(ManualWordKeying::maxChars) +
                    " Hanzi keyed by the Xiaohe keys of their readings, or an English word of 2 to 20 letters keyed "
                    "by its lower-case form");
}

}  // namespace brevanto::DictionaryRecordRules
