/*
 * Checks which dictionary records may enter the user's dictionary, by the rules alone and then
 * through a real store. A word must be Hanzi keyed by one of their readings, or English keyed by
 * its lower case; a correction pair must be Hanzi for Hanzi under well-formed pinyin. The merge
 * test then shows that bad records are dropped one by one, while the last test shows that an
 * oversized document is refused whole.
 */
#include "core/learning/DictionaryRecordRules.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/learning/UserDictStore.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using testing::TempDir;
namespace Rules = DictionaryRecordRules;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One record with the verdict of both rules, since words added by hand are held to a tighter
// length than learned ones.
struct WordCase {
  const char* what;
  std::string keySeq;
  std::string word;
  bool learned;  // a learned or pulled word
  bool manual;   // a word added by hand
};

const Rules::Keying& shipped() { return *Rules::Keying::shipped(); }

// A unified ideograph the shipped readings do not know.
std::string ideographWithoutReading() {
  // Searches the CJK Extension B block, whose rare characters are the likeliest to lack a reading.
  // The result must be a unified ideograph, so that the missing reading is the only ground for
  // refusing it.
  for (char32_t c = 0x20000; c < 0x2A6E0; ++c) {
    std::string character;
    platform::appendUtf8(character, c);
    if (platform::isUnifiedIdeograph(c) && shipped().readings.readings(character).empty()) return character;
  }
  // ADD_FAILURE does not return, so the empty string below is still handed to the caller.
  ADD_FAILURE() << "every ideograph has a reading";
  return {};
}

TEST(DictionaryRecordRulesTest, WordsAreHanziUnderTheirReadingsOrEnglish) {
  // Hanzi take two key letters each: "nihc" is ni and hc for 你好. The refused cases mostly keep
  // everything else in order; the seventeen Hanzi come with a fitting key of 34 letters, so only
  // their number counts against them. Ten Hanzi pass as learned but not by hand, while six pass
  // both.
  const WordCase cases[] = {
      {"two Hanzi under their readings", "nihc", "你好", true, true},
      {"a polyphone under its first reading", "isqk", "重庆", true, true},
      {"a polyphone under its other reading", "vsqk", "重庆", true, true},
      {"an English word under its lower case", "jira", "Jira", true, true},
      {"ten Hanzi: learned, not by hand", "yiersjsiwulqqibajqui", "一二三四五六七八九十", true, false},
      {"six Hanzi by hand", "yiersjsiwulq", "一二三四五六", true, true},
      {"look-alike compatibility ideographs", "nihc", "\uF900\uF901", false, false},
      {"a key that is no reading of the word", "nihc", "滚开", false, false},
      {"a key typing only the first character", "nihc", "你们", false, false},
      {"a Hanzi without a reading", "nihc", "你" + ideographWithoutReading(), false, false},
      {"seventeen Hanzi", "yiersjsiwulqqibajquiyiersjsiwulqqi", "一二三四五六七八九十一二三四五六七", false, false},
      {"terminal escape, line break, bidi override", "nihc", "HIJACK\x1b[2J\r\nrm -rf ~\u202e", false, false},
      {"a Hanzi with a line break", "nihc", "你\n", false, false},
      {"a Hanzi word with a bidi override", "nihc", "你\u202e好", false, false},
      {"a zero-width joiner", "nihc", "你\u200d好", false, false},
      {"a 300,000-character word", "nihc", std::string(300'000, 'a'), false, false},
      {"a 100,000-letter key", std::string(100'000, 'a'), "你好", false, false},
      {"keys that are no letters", "ABC!@#", "你好", false, false},
      {"upper-case keys", "NIHC", "你好", false, false},
      {"keys of the wrong length", "nih", "你好", false, false},
      {"an empty key", "", "你好", false, false},
      {"an empty word", "nihc", "", false, false},
      {"English under another key", "jura", "Jira", false, false},
      {"a one-letter English word", "a", "a", false, false},
      {"an English word with a digit", "jira2", "jira2", false, false},
      {"Hanzi mixed with Latin", "kaok", "卡OK", false, false},
      {"full-width punctuation", "nihc", "你，", false, false},
      {"bytes that are not UTF-8", "nihc", "\xe4\xbd", false, false},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(Rules::isWord(c.keySeq, c.word, shipped()), c.learned) << c.what;
    EXPECT_EQ(Rules::isManualWord(c.keySeq, c.word, shipped()), c.manual) << c.what;
  }
  // The throwing form must agree with isManualWord on a refused and on an accepted word.
  EXPECT_THROW(Rules::requireManualWord("nihc", "滚开", shipped()), Rules::RefusedWord);
  EXPECT_NO_THROW(Rules::requireManualWord("nihc", "你好", shipped()));
}

TEST(DictionaryRecordRulesTest, PairsReplaceHanziByHanziUnderPinyin) {
  EXPECT_TRUE(Rules::isPair("shi", "是", "事", shipped()));
  // The pinyin may be left out, but if given it must be lower-case syllables with single spaces
  // between them.
  EXPECT_TRUE(Rules::isPair("", "是", "事", shipped()));
  EXPECT_TRUE(Rules::isPair("lü xing", "旅行", "履行", shipped()));
  EXPECT_FALSE(Rules::isPair("shi", "是", "\uF900", shipped()));
  EXPECT_FALSE(Rules::isPair("shi", "是", "\x1b[2J", shipped()));
  EXPECT_FALSE(Rules::isPair("shi", "", "事", shipped()));
  EXPECT_FALSE(Rules::isPair("shi  shi", "是是", "事事", shipped()));
  EXPECT_FALSE(Rules::isPair("shi\n", "是", "事", shipped()));
  EXPECT_FALSE(Rules::isPair("SHI", "是", "事", shipped()));
  EXPECT_FALSE(Rules::isPair(std::string(100'000, 'a'), "是", "事", shipped()));
}

// Every hostile record of one pull is refused and counted; the good ones
// beside them merge, with their counts and times clamped.
TEST(DictionaryRecordRulesTest, AMergeRefusesHostileRecordsAndKeepsTheRest) {
  TempDir dir;
  // Declared after dir, so the store is destroyed, and its database closed, before the directory
  // is removed.
  UserDictStore store(dir.path() / "userdict.sqlite");
  const std::vector<SyncWord> words = {
      {"nihc", "HIJACK\x1b[2J\r\nrm -rf ~\u202e", kMax, kMax},
      {std::string(100'000, 'n'), "你好", 5, 1},
      {"nihc", std::string(300'000, 'x'), 5, 1},
      {"ABC!@#", "你好", 5, 1},
      {"nihc", "\uF900\uF901", 5, 1},  // look-alike
      {"nihc", "滚开", 5, 1},            // not its reading
      {"nihc", "你好", kMax, kMax},  // good, clamped
      {"jira", "Jira", 3, kMin},     // good, clamped
  };
  const std::vector<SyncPair> pairs = {
      {"shi", "是", "\x1b[2J", 3},
      {"shi", "是", "事", kMax},  // good, clamped
      {"shi", "使", "事", kMin},  // good, clamped to 0
  };
  UserDictStore::MergeReport report;
  const auto updates = store.mergeFromSync(words, pairs, &report);
  // Of the eight words the first six are refused and two stored; of the three pairs only the one
  // with the escape sequence is refused.
  EXPECT_EQ(report.wordsRefused, 6u);
  EXPECT_EQ(report.pairsRefused, 1u);
  EXPECT_EQ(report.wordsStored, 2u);
  EXPECT_EQ(report.pairsMerged, 2u);
  EXPECT_EQ(report.countsClamped, 2u);
  // Stops here on a wrong size, since the next line indexes the first element.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].word, "你好");

  // Reads the words back from the store, so the limits are checked on what was kept and not on the
  // report.
  const auto learned = store.learnedWords();
  ASSERT_EQ(learned.size(), 2u);
  for (const auto& word : learned) {
    EXPECT_TRUE(word.word == "你好" || word.word == "Jira") << word.word;
    EXPECT_LE(word.count, Rules::maxCount);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(word.lastUsed.time_since_epoch()).count();
    // Jira came in with the smallest possible time, which must not remain before the epoch.
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, Rules::maxSeconds);
  }
  const SyncRecords exported = store.exportForSync();
  // The pair whose count was raised to 0 is still exported.
  ASSERT_EQ(exported.pairs.size(), 2u);
  for (const SyncPair& pair : exported.pairs) {
    EXPECT_GE(pair.count, 0);
    EXPECT_LE(pair.count, Rules::maxCount);
  }
}

TEST(DictionaryRecordRulesTest, ADocumentWithTooManyRecordsIsRefusedWhole) {
  std::string json = R"({"pairs":[],"words":[)";
  // The <= makes one record more than the limit. Each record is the same, so repeats count towards
  // it too.
  for (std::size_t i = 0; i <= Rules::maxWordRecords; ++i) {
    if (i > 0) json += ',';
    json += R"({"key_seq":"aa","word":"啊","count":2,"last_used":1})";
  }
  json += "]}";
  EXPECT_THROW(decodeSyncRecords(json), SyncTooLargeError);
}

}  // namespace
}  // namespace brevanto
