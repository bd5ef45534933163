/*
 * Builds small lexicon files by hand or with writeLexicon, loads them into a LexiconStore and
 * compares the postings, counts and errors that come back with values worked out beforehand.
 * load() puts the bytes in a temporary file and builds the store in one of four forms; loadError()
 * turns a ParseError thrown on the way into a value. Broken files come from cut, withU32 and
 * withF32, whose offsets hold only while sample() keeps its 50-byte layout. Further tests cover
 * what the mapped form adds: a bounded cache, calls from several threads and bytes that outlive
 * their file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconStoreInternals.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/MappedBytes.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using LexiconBlobFormat::ParseError;
using Bytes = std::vector<std::uint8_t>;

// A logFreq f stands for round(e^f − 1) occurrences in the total, so ln 2 counts exactly one and,
// alone, gives log(1) = 0.
const float kLn2 = std::log(2.0f);

// The four ways a file reaches a store: parsed or mapped form, over bytes
// read whole or over a memory mapping of the file.
enum class Form { parsedOwned, parsedMapped, mappedOwned, mappedMapped };
constexpr Form kForms[] = {Form::parsedOwned, Form::parsedMapped, Form::mappedOwned,
                           Form::mappedMapped};

const char* name(Form form) {
  switch (form) {
    case Form::parsedOwned:
      return "parsed/readFile";
    case Form::parsedMapped:
      return "parsed/mapFile";
    case Form::mappedOwned:
      return "mapped/readFile";
    case Form::mappedMapped:
      return "mapped/mapFile";
  }
  return "?";
}

// The folder lasts only for this call, so every returned store is used after its file is gone. A
// whole read has its own copy, and a mapping outlives the name of its file.
std::shared_ptr<const LexiconStore> load(const Bytes& bytes, Form form) {
  const testing::TempDir dir;
  const auto path = dir.write("lexicon.bin", bytes);
  const bool readWhole = form == Form::parsedOwned || form == Form::mappedOwned;
  platform::SharedBytes data =
      readWhole ? platform::SharedBytes::readFile(path) : platform::SharedBytes::mapFile(path);
  // A mapFile that fell back to a whole read would leave two of the four forms untested without
  // any other sign.
  EXPECT_EQ(data.isMapped(), !readWhole);
  const auto& scheme = FlypyScheme::flypy();
  if (form == Form::parsedOwned || form == Form::parsedMapped) {
    return std::make_shared<const LexiconStore>(data, scheme);
  }
  return std::make_shared<const LexiconStore>(MappedBytes(std::move(data)), scheme);
}

std::optional<ParseError> loadError(const Bytes& bytes, Form form) {
  try {
    load(bytes, form);
  } catch (const ParseError& e) {
    return e;
  }
  return std::nullopt;
}

// A four-letter magic gives 4 + 2 + 2 + 4 + 4 = 16 bytes, with keyCount at offset 8 and
// postingCount at 12. The counts are written as given and need not match what follows; the error
// cases rely on that.
Bytes header(std::string_view magic, std::uint16_t version, std::uint16_t scheme,
             std::uint32_t keyCount, std::uint32_t postingCount = 0) {
  ByteWriter out;
  out.raw(magic);
  out.u16(version);
  out.u16(scheme);
  out.u32(keyCount);
  out.u32(postingCount);
  return std::move(out).take();
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// memcpy takes the float's bit pattern without breaking aliasing rules, and the shifts store it
// lowest byte first whatever the host's byte order. An offset past the end throws from at()
// instead of growing the blob.
Bytes withF32(Bytes bytes, std::size_t offset, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

Bytes withU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// Layout: header 0..16; "ni" record: length 16, key 17..19, count 19..21,
// 你 posting 21..29 (logFreq 25..29), 泥 posting 29..37; "hc" record: length
// 37, key 38..40, count 40..42, 好 posting 42..50 (logFreq 46..50).
Bytes sample() {
  return writeLexicon({{"ni", {{"你", kLn2}, {"泥", 0.5f}}}, {"hc", {{"好", 1.0f}}}});
}

// The expected bytes are put together field by field. Scheme id 7 differs from version 1, so
// swapping the two fields cannot pass, and the empty key without postings still takes three bytes:
// a zero length and a two-byte count.
TEST(LexiconWriterTest, WritesTheDocumentedLayout) {
  const Bytes bytes = writeLexicon({{"ni", {{"你", 1.0f}}}, {"", {}}}, 7);
  ByteWriter expected;
  expected.raw(std::string_view("BVX1"));
  expected.u16(1);
  expected.u16(7);
  expected.u32(2);
  expected.u32(1);
  expected.shortString("ni");
  expected.u16(1);
  expected.shortString("你");
  expected.f32(1.0f);
  expected.shortString("");
  expected.u16(0);
  EXPECT_EQ(bytes, expected.bytes());
  ASSERT_EQ(sample().size(), 50u);
}

// Lengths are stored in one byte and posting counts in two, so 256 and 65536 are the first values
// that do not fit. The infinite value sits under a second key, so records after the first must be
// checked as well.
TEST(LexiconWriterTest, RejectsWhatTheFormatCannotHold) {
  struct Case {
    const char* name;
    std::vector<LexiconWriterKey> keys;
  };
  const std::vector<Case> cases = {
      {"key over 255 bytes", {{std::string(256, 'a'), {}}}},
      {"word over 255 bytes", {{"ni", {{std::string(256, 'x'), 0.0f}}}}},
      {"65536 postings", {{"ni", std::vector<LexiconPosting>(65536, {"你", 0.0f})}}},
      {"NaN logFreq", {{"ni", {{"你", std::numeric_limits<float>::quiet_NaN()}}}}},
      {"infinite logFreq",
       {{"hc", {}}, {"ni", {{"你", -std::numeric_limits<float>::infinity()}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(writeLexicon(c.keys), std::invalid_argument) << c.name;
  }
  // The limits themselves are fine.
  std::vector<LexiconPosting> most(65535, {"x", 0.0f});
  most.back().word = std::string(255, 'x');
  const auto edge = LexiconBlobFormat::parse(writeLexicon({{std::string(255, 'a'), most}}), 1);
  EXPECT_EQ(edge.at(std::string(255, 'a')), most);
}

TEST(LexiconBlobFormatTest, ParseHeaderReadsTheFieldsAsStored) {
  // postingCount is carried, not checked against the body.
  const Bytes bytes = withU32(sample(), 12, 99);
  EXPECT_EQ(LexiconBlobFormat::parseHeader(bytes, 1), (LexiconBlobFormat::Header{1, 1, 2, 99}));
  EXPECT_EQ(LexiconBlobFormat::parse(bytes, 1).size(), 2u);
}

TEST(LexiconStoreTest, LoadErrors) {
  const Bytes good = sample();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Bytes bytes;
    ParseError expected;
  };
  // Magic is checked before version and version before scheme, and the first failure is the one
  // reported: version 2 with scheme 5 names the version. The last row holds only finite values,
  // but e^1000 exceeds the range of a double, so the total becomes infinite and the file is
  // rejected.
  const std::vector<Case> cases = {
      {"empty file", {}, ParseError::truncated()},
      {"15 bytes", cut(header("BVX1", 1, 1, 0), 15), ParseError::truncated()},
      {"bad magic, good version and scheme", header("BVX2", 1, 1, 0), ParseError::badMagic()},
      {"bad magic, bad version", header("XVX1", 9, 9, 0), ParseError::badMagic()},
      {"version 2 beats a wrong scheme", header("BVX1", 2, 5, 0),
       ParseError::unsupportedFormatVersion(2)},
      {"scheme 2 file under Xiaohe", header("BVX1", 1, 2, 0), ParseError::schemeMismatch(1, 2)},
      {"keyCount 0xFFFFFFFF in 16 bytes", header("BVX1", 1, 1, 0xFFFFFFFF),
       ParseError::truncated()},
      {"keyCount 0xFFFFFFFF over real records", withU32(good, 8, 0xFFFFFFFF),
       ParseError::truncated()},
      {"keyCount one beyond the records", withU32(good, 8, 3), ParseError::truncated()},
      {"cut inside key bytes", cut(good, 18), ParseError::truncated()},
      {"cut inside posting count", cut(good, 20), ParseError::truncated()},
      {"cut inside a word", cut(good, 23), ParseError::truncated()},
      {"cut inside first logFreq", cut(good, 27), ParseError::truncated()},
      {"cut inside last logFreq", cut(good, 49), ParseError::truncated()},
      {"posting count 0xFFFF with no postings",
       [] {
         // One record that stops after its posting count: 16 + 3 + 2 = 21 bytes promising 65535
         // postings.
         ByteWriter out;
         out.raw(header("BVX1", 1, 1, 1));
         out.shortString("ni");
         out.u16(0xFFFF);
         return std::move(out).take();
       }(),
       ParseError::truncated()},
      {"NaN logFreq", withF32(good, 25, nan), ParseError::nonFiniteValue()},
      {"infinite logFreq in the last record", withF32(good, 46, inf), ParseError::nonFiniteValue()},
      {"counts overflow the total", withF32(good, 46, 1000.0f), ParseError::nonFiniteValue()},
  };
  for (const Case& c : cases) {
    for (const Form form : kForms) {
      SCOPED_TRACE(std::string(c.name) + " / " + name(form));
      const auto error = loadError(c.bytes, form);
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(*error == c.expected) << error->what() << " instead of " << c.expected.what();
    }
  }
}

// Equality covers the arguments and not just the kind of error; otherwise LoadErrors would accept
// a mismatch with the two scheme ids swapped.
TEST(LexiconStoreTest, ErrorsReadWell) {
  EXPECT_STREQ(ParseError::truncated().what(), "lexicon.bin: truncated");
  EXPECT_STREQ(ParseError::schemeMismatch(1, 2).what(),
               "lexicon.bin: scheme mismatch (expected 1, found 2)");
  EXPECT_FALSE(ParseError::schemeMismatch(1, 2) == ParseError::schemeMismatch(2, 1));
  EXPECT_FALSE(ParseError::unsupportedFormatVersion(2) == ParseError::unsupportedFormatVersion(3));
}

TEST(LexiconStoreTest, PostingsInFileOrderInEveryForm) {
  Bytes bytes = sample();
  bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE});  // ignored trailing bytes
  for (const Form form : kForms) {
    SCOPED_TRACE(name(form));
    const auto store = load(bytes, form);
    // isMapped describes the store's form, not its backing: the mapped form over bytes read whole
    // reports true as well.
    EXPECT_EQ(store->isMapped(), form == Form::mappedOwned || form == Form::mappedMapped);
    EXPECT_EQ(store->keyCount(), 2);
    EXPECT_EQ(store->maxSyllables(), 1);
    EXPECT_EQ(store->postings("ni"), (std::vector<LexiconPosting>{{"你", kLn2}, {"泥", 0.5f}}));
    EXPECT_EQ(store->postings("hc"), (std::vector<LexiconPosting>{{"好", 1.0f}}));
    // Asked twice (a cache hit in the mapped form), the answer is the same.
    EXPECT_EQ(store->postings("ni"), store->postings(std::string("ni")));
    EXPECT_TRUE(store->postings("n").empty());
    EXPECT_TRUE(store->postings("").empty());
    EXPECT_TRUE(store->postings("nihc").empty());
  }
}

// With no keys the total is zero, and logTotalCount gives 0.0 where a plain logarithm would give
// minus infinity. The 12345 postings claimed by the header are not held against the empty body.
TEST(LexiconStoreTest, EmptyLexiconLoads) {
  for (const Form form : kForms) {
    SCOPED_TRACE(name(form));
    const auto store = load(header("BVX1", 1, 1, 0, 12345), form);
    EXPECT_EQ(store->keyCount(), 0);
    EXPECT_EQ(store->maxSyllables(), 0);
    EXPECT_EQ(store->logTotalCount(), 0.0);
    EXPECT_TRUE(store->postings("ni").empty());
  }
}

TEST(LexiconStoreTest, InvalidUtf8IsReplaced) {
  ByteWriter out;
  out.raw(header("BVX1", 1, 1, 1));
  out.shortString("ni");
  out.u16(1);
  // The literal is split because a hex escape takes every hex digit that follows, so it would
  // swallow the a. The two bytes of the unfinished sequence become one U+FFFD, the a survives, and
  // the stray byte becomes another.
  out.shortString(
      "\xE4\xBD"
      "a\xFF");  // cut-off 你, then a, then a stray byte
  out.f32(0.0f);
  for (const Form form : kForms) {
    SCOPED_TRACE(name(form));
    EXPECT_EQ(load(out.bytes(), form)->postings("ni"), (std::vector<LexiconPosting>{{"\uFFFD"
                                                                                     "a\uFFFD",
                                                                                     0.0f}}));
  }
}

// The first ni record must leave no trace in the total: with it the sum would be 2 + 2 + 2 + 1 = 7
// rather than 3.
TEST(LexiconStoreTest, RepeatedKey) {
  const Bytes bytes = writeLexicon(
      {{"ni", {{"你", 1.0f}, {"泥", 1.0f}}}, {"hc", {{"好", 1.0f}}}, {"ni", {{"尼", kLn2}}}});
  // Both forms keep the later record only, for lookups, the key count and
  // the total alike.
  for (const Form form : kForms) {
    SCOPED_TRACE(name(form));
    const auto store = load(bytes, form);
    EXPECT_EQ(store->keyCount(), 2);
    EXPECT_EQ(store->postings("ni"), (std::vector<LexiconPosting>{{"尼", kLn2}}));
    // Only kept postings count: round(e − 1) = 2 for 好, 1 for 尼.
    EXPECT_DOUBLE_EQ(store->logTotalCount(), std::log(3.0));
  }
}

// Each logFreq becomes round(e^f − 1), and the result is the logarithm of their sum, or 0.0 when
// the sum is not positive. ln 4 gives 3 and −10 gives −1, which add up to 2; −10 twice adds up to
// −2 and yields 0.0.
TEST(LexiconStoreTest, LogTotalCount) {
  struct Case {
    const char* name;
    std::vector<float> logFreqs;
    double expected;
  };
  const std::vector<Case> cases = {
      {"ln 2 counts one", {kLn2}, 0.0},
      {"ln 2 twice", {kLn2, kLn2}, std::log(2.0)},
      {"zero counts nothing", {0.0f, 0.0f, kLn2, std::log(4.0f)}, std::log(4.0)},
      {"all zero", {0.0f, 0.0f}, 0.0},
      {"nearest integer", {std::log(3.4f), std::log(3.6f)}, std::log(5.0)},  // 2.4 → 2, 2.6 → 3
      {"negative counts subtract", {std::log(4.0f), -10.0f}, std::log(2.0)},
      {"negative total", {-10.0f, -10.0f}, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<LexiconPosting> postings;
    for (const float f : c.logFreqs) postings.push_back({"字", f});
    // Spread over two keys so the sum crosses records.
    std::vector<LexiconPosting> second(postings.begin() + 1, postings.end());
    postings.resize(1);
    const Bytes bytes = writeLexicon({{"zi", postings}, {"zz", second}});
    for (const Form form : kForms) {
      SCOPED_TRACE(std::string(c.name) + " / " + name(form));
      EXPECT_DOUBLE_EQ(load(bytes, form)->logTotalCount(), c.expected);
    }
  }
}

TEST(LexiconStoreTest, MaxSyllablesCountsCharactersWhenParsedAndBytesWhenMapped) {
  // "üü" is two characters in four bytes.
  const Bytes bytes = writeLexicon({{"ni", {}}, {"nihcm", {}}, {"\xC3\xBC\xC3\xBC", {}}});
  // Both forms halve the key length and round down. The five letters of nihcm give 2 either way,
  // and the four bytes of "üü" give no more than that, so the forms agree here.
  EXPECT_EQ(load(bytes, Form::parsedOwned)->maxSyllables(), 2);
  EXPECT_EQ(load(bytes, Form::mappedMapped)->maxSyllables(), 2);
  const Bytes wide = writeLexicon({{"ni", {}}, {"\xC3\xBC\xC3\xBC\xC3\xBC", {}}});
  // Three characters halve to 1 but their six bytes halve to 3, so the mapped value is an upper
  // bound.
  EXPECT_EQ(load(wide, Form::parsedOwned)->maxSyllables(), 1);
  EXPECT_EQ(load(wide, Form::mappedMapped)->maxSyllables(), 3);
}

std::vector<LexiconWriterKey> numberedKeys(std::size_t n) {
  std::vector<LexiconWriterKey> keys;
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back({"k" + std::to_string(i), {{"w" + std::to_string(i), 1.0f}}});
  }
  return keys;
}

TEST(LexiconStoreTest, MappedCacheIsClearedWholeWhenFull) {
  // One key more than the cache holds: the first 4096 fill it exactly without clearing anything,
  // and keys[4096] is the one that overflows it.
  const auto keys = numberedKeys(LexiconStore::cacheLimit + 1);
  const auto store = load(writeLexicon(keys), Form::mappedMapped);
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 0u);
  for (std::size_t i = 0; i < LexiconStore::cacheLimit; ++i) store->postings(keys[i].key);
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 4096u);

  const PostingList early = store->postings(keys[0].key);  // a hit adds nothing
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 4096u);
  EXPECT_TRUE(store->postings("unknown").empty());  // a miss caches nothing
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 4096u);

  // The new key finds the cache full, so all 4096 entries go and it is stored alone. keys[0] then
  // has to be read from the bytes again and makes two.
  EXPECT_EQ(store->postings(keys[4096].key), keys[4096].postings);
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 1u);
  // A list handed out before the clear is still whole.
  EXPECT_EQ(early, keys[0].postings);
  EXPECT_EQ(store->postings(keys[0].key), keys[0].postings);
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*store), 2u);

  // The parsed form has no cache.
  const auto parsed = load(writeLexicon(keys), Form::parsedOwned);
  parsed->postings(keys[0].key);
  EXPECT_EQ(LexiconStoreInternals::cachedKeyCount(*parsed), 0u);
}

// Threads 0 and 2 walk the even keys, 1 and 3 the odd ones, so two threads ask for the same
// entries. The 4596 keys exceed the limit, so the cache is also cleared during the run.
TEST(LexiconStoreTest, MappedStoreAnswersConcurrentCallers) {
  const auto keys = numberedKeys(LexiconStore::cacheLimit + 500);
  const auto store = load(writeLexicon(keys), Form::mappedMapped);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element of wrong, and the vector is not resized meanwhile, so the counters need no lock;
    // they are read after the joins.
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t i = t; i < keys.size(); i += 2) {
          if (!(store->postings(keys[i].key) == keys[i].postings)) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_LE(LexiconStoreInternals::cachedKeyCount(*store), LexiconStore::cacheLimit);
}

TEST(LexiconStoreTest, MappedStoreKeepsItsBytesAlive) {
  const auto keys = numberedKeys(3);
  std::shared_ptr<const LexiconStore> store;
  {
    const testing::TempDir dir;
    const auto path = dir.write("lexicon.bin", writeLexicon(keys));
    store = std::make_shared<const LexiconStore>(MappedBytes(platform::SharedBytes::mapFile(path)),
                                                 FlypyScheme::flypy());
  }  // the file and its folder are gone; the mapping is not
  // This is the first lookup, so the cache cannot supply the answer; it has to come from the
  // mapping, which the store alone now keeps alive.
  EXPECT_EQ(store->postings("k2"), keys[2].postings);
}

// Runs with or without the bundled file. If it is absent, each of the three entry points must
// throw ResourceNotFound naming it; if present, both forms are loaded and compared.
TEST(LexiconStoreTest, BundledLexicon) {
  const auto& scheme = FlypyScheme::flypy();
  if (!platform::ResourceBundle::core().url("lexicon", "bin")) {
    for (const auto& attempt : std::vector<std::function<void()>>{
             [] { LexiconStore::bundledData(); }, [&] { LexiconStore::loadBundled(scheme); },
             [&] { LexiconStore::loadBundledCompact(scheme); }}) {
      try {
        attempt();
        ADD_FAILURE() << "expected ResourceNotFound";
      } catch (const platform::ResourceNotFound& e) {
        EXPECT_EQ(e.fileName(), "lexicon.bin");
      }
    }
    return;
  }
  const auto parsed = LexiconStore::loadBundled(scheme);
  const auto mapped = LexiconStore::loadBundledCompact(scheme);
  EXPECT_TRUE(mapped->isMapped());
  EXPECT_GT(parsed->keyCount(), 0);
  EXPECT_DOUBLE_EQ(parsed->logTotalCount(), mapped->logTotalCount());
  EXPECT_EQ(parsed->postings("ni"), mapped->postings("ni"));
}

}  // namespace
}  // namespace brevanto
