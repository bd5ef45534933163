/*
 * Writes small readings files, loads them into a PinyinReadingIndex and checks the map from
 * character to readings, the set of syllables drawn from it and the questions answered on top of
 * it. loadBoth() builds one index from a whole read and one from a mapping, so the entry tests run
 * on both. Error cases start from a good 23-byte file or a bare header that is cut short or given
 * wrong fields. The Han checks take text alone, whereas canRead needs an index and a
 * ShuangpinDecoder to match a word against typed codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/ReadingsBlobFormat.h"
#include "core/lexicon/ReadingsWriter.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using BVXRBlobFormat::ParseError;
using Bytes = std::vector<std::uint8_t>;
using Readings = std::vector<std::string>;

// Every readings file is loaded twice: read whole and mapped.
std::vector<PinyinReadingIndex> loadBoth(const Bytes& bytes) {
  const testing::TempDir dir;
  const auto path = dir.write("readings.bin", bytes);
  std::vector<PinyinReadingIndex> out;
  out.emplace_back(platform::SharedBytes::readFile(path));
  out.emplace_back(platform::SharedBytes::mapFile(path));
  return out;
}

// A four-letter magic gives 4 + 2 + 4 + 2 = 12 bytes. Loading must succeed whatever the last field
// holds, while writeReadings stores 0 there.
Bytes header(std::string_view magic, std::uint16_t version, std::uint32_t entryCount) {
  ByteWriter out;
  out.raw(magic);
  out.u16(version);
  out.u32(entryCount);
  out.u16(0xBEEF);  // reserved, never read
  return std::move(out).take();
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// An entry is the character, a one-byte reading count and the readings, each text behind its own
// length byte. An empty reading and a character without readings are both valid.
TEST(ReadingsWriterTest, WritesTheDocumentedLayout) {
  ByteWriter expected;
  expected.raw(std::string_view("BVXR"));
  expected.u16(1);
  expected.u32(2);
  expected.u16(0);
  expected.shortString("中");
  expected.u8(2);
  expected.shortString("zhong");
  expected.shortString("");
  expected.shortString("a");
  expected.u8(0);
  EXPECT_EQ(writeReadings({{"中", {"zhong", ""}}, {"a", {}}}), expected.bytes());
}

// Lengths and the reading count take one byte each, so 256 is the first value refused and 255 is
// still accepted. An empty character is refused too, and the last case shows that entries after
// the first are checked.
TEST(ReadingsWriterTest, RejectsWhatTheFormatCannotHold) {
  const std::vector<std::vector<ReadingsWriterEntry>> cases = {
      {{"", {"a"}}},
      {{std::string(256, 'x'), {}}},
      {{"中", Readings(256, "zhong")}},
      {{"国", {"guo"}}, {"中", {std::string(256, 'z')}}},
  };
  for (const auto& entries : cases) {
    EXPECT_THROW(writeReadings(entries), std::invalid_argument) << entries.back().character;
  }
  EXPECT_NO_THROW(writeReadings({{std::string(255, 'x'), Readings(255, std::string(255, 'z'))}}));
}

TEST(ReadingsBlobFormatTest, LoadErrors) {
  // "中" entry: length 12, character 13..16, count 16, "zhong" 17..23.
  const Bytes good = writeReadings({{"中", {"zhong"}}});
  ASSERT_EQ(good.size(), 23u);
  // A complete entry for a, then one whose character length is 0. The bytes suffice for both
  // entries, so the truncated error comes from the zero length itself and not from running out of
  // data.
  Bytes zeroLength = header("BVXR", 1, 2);
  zeroLength.insert(zeroLength.end(), {1, 'a', 0, 0, 0});
  struct Case {
    const char* name;
    Bytes bytes;
    ParseError expected;
  };
  // The magic is compared before the version, and its case matters: bvxr with version 2 reports
  // badMagic.
  const std::vector<Case> cases = {
      {"empty file", {}, ParseError::truncated()},
      {"11 bytes", cut(header("BVXR", 1, 0), 11), ParseError::truncated()},
      {"entryCount 1 in 12 bytes", header("BVXR", 1, 1), ParseError::truncated()},
      {"entryCount 0xFFFFFFFF in 12 bytes", header("BVXR", 1, 0xFFFFFFFF), ParseError::truncated()},
      {"bad magic", header("BVX1", 1, 0), ParseError::badMagic()},
      {"bad magic and version", header("bvxr", 2, 0), ParseError::badMagic()},
      {"version 2", header("BVXR", 2, 0), ParseError::unsupportedFormatVersion(2)},
      {"version 0", header("BVXR", 0, 0), ParseError::unsupportedFormatVersion(0)},
      {"character length 0", zeroLength, ParseError::truncated()},
      {"cut inside the character", cut(good, 14), ParseError::truncated()},
      {"no reading count", cut(good, 16), ParseError::truncated()},
      {"no reading length", cut(good, 17), ParseError::truncated()},
      {"cut inside a reading", cut(good, 22), ParseError::truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ParseError> error;
    try {
      loadBoth(c.bytes);
    } catch (const ParseError& e) {
      error = e;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(*error == c.expected) << error->what() << " instead of " << c.expected.what();
  }
  EXPECT_STREQ(ParseError::unsupportedFormatVersion(2).what(),
               "readings.bin: unsupported format version 2");
}

TEST(PinyinReadingIndexTest, EntriesAndTheirEdgeCases) {
  Bytes bytes = writeReadings({
      {"中", {"zhong"}},
      {"长", {"chang", "zhang"}},
      {"国家", {"guo"}},           // two characters: stored under the first
      {"e\xCC\x81x", {"e"}},       // é as e + combining acute is one character
      {"中", {"zhong", "zhang"}},  // a later entry replaces the earlier
      {"〇", {}},                  // no readings
      {"好", {"h\xFF"}},           // invalid UTF-8 is repaired
  });
  bytes.insert(bytes.end(), {0xFF, 0x00, 0x01});  // ignored trailing bytes
  for (const PinyinReadingIndex& index : loadBoth(bytes)) {
    // Seven entries leave six characters, since the second 中 takes the place of the first.
    EXPECT_EQ(index.map().size(), 6u);
    EXPECT_EQ(index.readings("中"), (Readings{"zhong", "zhang"}));
    EXPECT_EQ(index.readings("长"), (Readings{"chang", "zhang"}));
    EXPECT_EQ(index.readings("国"), Readings{"guo"});
    // Only the stored key is cut to its first character, not the text asked for, so 国家 finds
    // nothing although its entry was loaded under 国.
    EXPECT_TRUE(index.readings("国家").empty());
    EXPECT_EQ(index.readings("e\xCC\x81"), Readings{"e"});
    EXPECT_TRUE(index.readings("e").empty());
    // An entry without readings and a missing one look the same through readings(); map() still
    // tells them apart.
    EXPECT_TRUE(index.readings("〇").empty());
    EXPECT_EQ(index.readings("好"), Readings{"h\uFFFD"});
    EXPECT_TRUE(index.readings("他").empty());
    // Syllables hold the repaired text, and zhang appears once although both 中 and 长 have it.
    EXPECT_EQ(index.syllables(),
              (PinyinReadingIndex::CharacterSet{"chang", "e", "guo", "h\uFFFD", "zhang", "zhong"}));
  }
  for (const PinyinReadingIndex& empty : loadBoth(header("BVXR", 1, 0))) {
    EXPECT_TRUE(empty.map().empty());
    EXPECT_TRUE(empty.syllables().empty());
  }
}

TEST(PinyinReadingIndexTest, FromAMapBuildsTheSyllables) {
  const PinyinReadingIndex index(
      PinyinReadingIndex::Map{{"长", {"chang", "zhang"}}, {"中", {"zhong", "zhang"}}});
  // The set is collected from the given map, so four readings with zhang twice make three
  // syllables.
  EXPECT_EQ(index.syllables(), (PinyinReadingIndex::CharacterSet{"chang", "zhang", "zhong"}));
  const PinyinReadingIndex copy = index;
  EXPECT_EQ(copy.readings("长"), (Readings{"chang", "zhang"}));
  EXPECT_TRUE(PinyinReadingIndex().map().empty());
}

// Several rows step over the edges of the accepted ranges: U+2A6DF passes, U+2A6E0 fails and
// U+2A700 passes again. The text must be one character made of one scalar, so empty, cut-off and
// variation-selector texts fail. 〇 fails as well, though an index may hold an entry for it.
TEST(PinyinReadingIndexTest, HanCharacters) {
  struct Case {
    const char* text;
    bool expected;
  } const cases[] = {
      {"中", true},
      {"\xF0\xA0\x80\x80", true},   // U+20000
      {"\xE3\x90\x80", true},       // U+3400, first of Extension A
      {"\xE4\xB6\xBF", true},       // U+4DBF
      {"\xE4\xB7\x80", false},      // U+4DC0, a hexagram
      {"\xE9\xBF\xBF", true},       // U+9FFF
      {"\xEF\xA4\x80", true},       // U+F900
      {"\xEF\xAB\xBF", true},       // U+FAFF
      {"\xEF\xAC\x80", false},      // U+FB00
      {"\xF0\xAA\x9B\x9F", true},   // U+2A6DF
      {"\xF0\xAA\x9B\xA0", false},  // U+2A6E0
      {"\xF0\xAA\x9C\x80", true},   // U+2A700
      {"\xF0\xAE\xAF\xAF", true},   // U+2EBEF
      {"\xF0\xAE\xAF\xB0", false},  // U+2EBF0
      {"\xF0\xAF\xA0\x80", true},   // U+2F800
      {"\xF0\xAF\xA8\x9F", true},   // U+2FA1F
      {"\xF0\xAF\xA8\xA0", false},  // U+2FA20
      {"\xE3\x80\x87", false},      // U+3007 ideographic number zero
      {"\xE3\x80\x81", false},      // U+3001 ideographic comma
      {"a", false},
      {"中\xEF\xB8\x80", false},  // 中 + VS1: two scalars, one character
      {"", false},
      {"\xE4\xB8", false},  // a cut-off 中
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PinyinReadingIndex::isHanziCharacter(c.text), c.expected) << c.text;
  }
}

// An empty text passes because it holds no character that could fail, while isHanziCharacter
// refuses it. Allowed entries do not loosen the rest: with the comma allowed, the a in 中a国 still
// fails.
TEST(PinyinReadingIndexTest, AllHanzi) {
  EXPECT_TRUE(PinyinReadingIndex::isAllHanzi(""));
  EXPECT_TRUE(PinyinReadingIndex::isAllHanzi("中国"));
  EXPECT_FALSE(PinyinReadingIndex::isAllHanzi("中国，"));
  EXPECT_TRUE(PinyinReadingIndex::isAllHanzi("中国，", {"，"}));
  EXPECT_TRUE(PinyinReadingIndex::isAllHanzi("，", {"，"}));
  EXPECT_FALSE(PinyinReadingIndex::isAllHanzi("中a国", {"，"}));
  EXPECT_FALSE(PinyinReadingIndex::isAllHanzi("中\xEF\xB8\x80"));
  // Allowed entries are whole characters: the variation sequence passes only as one.
  EXPECT_TRUE(PinyinReadingIndex::isAllHanzi("中\xEF\xB8\x80国", {"中\xEF\xB8\x80"}));
  EXPECT_FALSE(PinyinReadingIndex::isAllHanzi("\xE4\xB8"));
}

// Codes are taken in pairs, one for each character, and the decoded pair must be among that
// character's readings. For 你好 and nihc, ni gives ni and hc gives hao, so both match. The numbers
// of pairs and characters must agree exactly, which leaves the empty word with empty codes true.
TEST(PinyinReadingIndexTest, CanRead) {
  const PinyinReadingIndex index(writeReadings({
      {"你", {"ni"}},
      {"好", {"hao"}},
      {"长", {"chang", "zhang"}},
      {"〇", {}},
  }));
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  struct Case {
    const char* word;
    const char* codes;
    bool expected;
  } const cases[] = {
      {"你好", "nihc", true},  {"长", "ih", true},        // chang
      {"长", "vh", true},                                 // zhang, the second reading
      {"", "", true},          {"你好", "nihcx", false},  // odd length
      {"你好", "ni", false},                              // too few codes
      {"你", "nihc", false},                              // too many codes
      {"", "ni", false},       {"你", "hc", false},       // a reading the character lacks
      {"你", "ak", false},                                // a pair that spells nothing
      {"他", "ta", false},                                // a character without an entry
      {"〇", "ll", false},                                // an entry without readings
      {"你好", "NIHC", false},                            // upper case is not folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.canRead(c.word, c.codes, decoder), c.expected) << c.word << " / " << c.codes;
  }
}

// Runs with or without the bundled file: if it is absent, both entry points must throw
// ResourceNotFound with its name; if present, 中 must have a reading.
TEST(PinyinReadingIndexTest, BundledReadings) {
  if (!platform::ResourceBundle::core().url("readings", "bin")) {
    for (const auto& attempt :
         std::vector<std::function<void()>>{[] { PinyinReadingIndex::bundledData(); },
                                            [] { PinyinReadingIndex::loadBundled(); }}) {
      try {
        attempt();
        ADD_FAILURE() << "expected ResourceNotFound";
      } catch (const platform::ResourceNotFound& e) {
        EXPECT_EQ(e.fileName(), "readings.bin");
      }
    }
    return;
  }
  const PinyinReadingIndex index = PinyinReadingIndex::loadBundled();
  EXPECT_FALSE(index.readings("中").empty());
}

}  // namespace
}  // namespace brevanto
