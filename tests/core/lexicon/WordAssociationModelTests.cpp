/*
 * Checks that a word-pair association file gives the expected answers whether it is parsed into
 * tables or read in place, for both format versions. Small sources are turned into bytes by the
 * writers, or built field by field with a byte writer, and then loaded through the constructor and
 * through loadCompact. The parameterised fixture repeats its checks over each version, entry point
 * and storage kind. A table of damaged or unusual byte strings states the expected error per entry
 * point. The single tests at the end cover storage precision, kept answers, word lookup, the empty
 * model and the bundled resource.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/lexicon/WordAssociationModelInternals.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto {

void PrintTo(const WordAssociationModel::ParseError& error, std::ostream* os) {
  *os << error.what();
}

namespace {

using Model = WordAssociationModel;
using ParseError = Model::ParseError;

constexpr std::uint32_t kUnknown = Model::unknownWordID;

MappedBytes owned(std::vector<std::uint8_t> bytes) {
  return MappedBytes(platform::SharedBytes::fromVector(std::move(bytes)));
}

// Words 0..3, the start row 4 and the sentence end 5 (version 2). Every value
// is a multiple of 1/256 and there are few of them, so both versions store
// them exactly.
AssociationSource sampleSource() {
  AssociationSource source;
  source.words = {"我", "们", "好", "你"};
  source.pairs = {{0, 1, 1.5}, {0, 2, -0.75}, {2, 3, 3.25}, {3, 0, 0.5}};
  source.tokenTotal = 123456789012ULL;
  return source;
}

// Adds what version 2 can hold beyond version 1: pairs with the start row or the end identifier,
// and one backoff per row. With four words the rows are 0..4, so there are five backoffs; the end
// identifier 5 occurs as a target and has none.
AssociationSource sampleSourceV2() {
  AssociationSource source = sampleSource();
  source.pairs.push_back({4, 0, 2.0});    // starting with 我
  source.pairs.push_back({1, 5, -1.25});  // ending after 们
  source.backoffs = {-2.0, -1.0, 0.0, -0.5, -3.0};
  return source;
}

// Returns nothing when the load succeeds. An exception of another type is not caught here and
// fails the test, so a wrong kind of error can't pass for a ParseError.
std::optional<ParseError> errorOf(const std::function<void()>& load) {
  try {
    load();
  } catch (const ParseError& error) {
    return error;
  }
  return std::nullopt;
}

std::optional<ParseError> constructorError(const std::vector<std::uint8_t>& bytes) {
  return errorOf([&] { Model model(owned(bytes)); });
}
std::optional<ParseError> compactError(const std::vector<std::uint8_t>& bytes) {
  return errorOf([&] { Model::loadCompact(owned(bytes)); });
}

// Writes the 24 byte header: 4 of magic, then 2 + 2 + 4 + 4, and a last 8 that are zero here. The
// counts are written as given and need not match what the caller appends, so a case below can
// claim more words or pairs than it holds.
ByteWriter header(std::uint16_t version, std::uint32_t words, std::uint32_t pairs,
                  std::string_view magic = "BVXP") {
  ByteWriter out;
  out.raw(magic);
  out.u16(version);
  out.u16(0);
  out.u32(words);
  out.u32(pairs);
  out.u64(0);
  return out;
}

void putF32(std::vector<std::uint8_t>& bytes, std::size_t at, float value) {
  ByteWriter w;
  w.f32(value);
  std::copy(w.bytes().begin(), w.bytes().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// ---- The fixture through every way in -----------------------------------

enum class Entry { constructor, compact };
enum class Storage { owned, mapped };

struct Way {
  int version;
  Entry entry;
  Storage storage;
};

void PrintTo(const Way& way, std::ostream* os) {
  *os << "v" << way.version << (way.entry == Entry::constructor ? " constructor" : " compact")
      << (way.storage == Storage::owned ? " owned" : " mapped");
}

std::string wayName(const ::testing::TestParamInfo<Way>& info) {
  return "v" + std::to_string(info.param.version) +
         (info.param.entry == Entry::constructor ? "Constructor" : "Compact") +
         (info.param.storage == Storage::owned ? "Owned" : "Mapped");
}

class WordAssociationFixture : public ::testing::TestWithParam<Way> {
 protected:
  Model load() {
    const Way way = GetParam();
    const auto bytes = way.version == 1 ? writeAssociationV1(sampleSource())
                                        : writeAssociationV2(sampleSourceV2());
    MappedBytes data;
    if (way.storage == Storage::owned) {
      data = owned(bytes);
    } else {
      data = MappedBytes(platform::SharedBytes::mapFile(dir_.write("bigram.bin", bytes)));
      // Without this check, a mapping that fell back to a heap copy would let the mapped variants
      // pass while repeating the owned ones.
      EXPECT_TRUE(data.storage.isMapped());
    }
    return way.entry == Entry::constructor ? Model(data) : Model::loadCompact(data);
  }

  // A member rather than a local of load(), so the directory outlives the models, which are locals
  // of the test bodies and may still read the mapped file.
  testing::TempDir dir_;
};

TEST_P(WordAssociationFixture, AnswersStoredPairsAndHeader) {
  const Model model = load();
  const int version = GetParam().version;
  const bool parsed = version == 1 && GetParam().entry == Entry::constructor;

  // A blob is present when the model answers from the file bytes. Of the combinations run here,
  // version 1 through the constructor is the one that is parsed; version 2 is read in place even
  // through the constructor.
  EXPECT_EQ(WordAssociationModelInternals::blob(model) == nullptr, parsed);
  EXPECT_EQ(model.formatVersion(), version);
  EXPECT_EQ(model.wordCount(), 4);
  EXPECT_EQ(model.tokenTotal(), 123456789012ULL);
  EXPECT_EQ(model.pairCount(), version == 1 ? 4 : 6);
  EXPECT_EQ(model.hasSentenceBoundaries(), version == 2);

  EXPECT_EQ(model.wordID("我"), 0u);
  EXPECT_EQ(model.wordID("你"), 3u);
  EXPECT_EQ(model.wordID("他"), std::nullopt);
  EXPECT_EQ(model.wordID(""), std::nullopt);

  EXPECT_DOUBLE_EQ(model.pmi(0, 1), 1.5);
  EXPECT_DOUBLE_EQ(model.pmi(0, 2), -0.75);
  EXPECT_DOUBLE_EQ(model.pmi(2, 3), 3.25);
  EXPECT_DOUBLE_EQ(model.pmi(3, 0), 0.5);
  EXPECT_DOUBLE_EQ(model.pmi("好", "你"), 3.25);
  EXPECT_DOUBLE_EQ(model.pmi("你", "他"), 0.0);
  EXPECT_DOUBLE_EQ(model.pmi("他", "你"), 0.0);
  // Not stored (either direction, empty row, past the last row): 0, no backoff.
  EXPECT_DOUBLE_EQ(model.pmi(1, 0), 0.0);
  EXPECT_DOUBLE_EQ(model.pmi(0, 3), 0.0);
  EXPECT_DOUBLE_EQ(model.pmi(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(model.pmi(kUnknown, 0), 0.0);
  EXPECT_DOUBLE_EQ(model.pmi(0, kUnknown), 0.0);

  EXPECT_DOUBLE_EQ(model.transition(0, 1), 1.5);
  EXPECT_DOUBLE_EQ(model.transition(kUnknown, 1), 0.0);
  EXPECT_DOUBLE_EQ(model.transition(kUnknown, kUnknown), 0.0);
  // Identifier 4 is one past the last word. In version 2 it is also the start row, with backoff
  // -3.0, yet endTransition takes words only and answers 0.
  EXPECT_DOUBLE_EQ(model.endTransition(static_cast<std::uint32_t>(model.wordCount())), 0.0);
  EXPECT_DOUBLE_EQ(model.endTransition(kUnknown), 0.0);

  if (version == 1) {
    EXPECT_DOUBLE_EQ(model.transition(0, 3), 0.0);
    EXPECT_DOUBLE_EQ(model.startTransition(0), 0.0);
    EXPECT_DOUBLE_EQ(model.endTransition(1), 0.0);
  } else {
    EXPECT_DOUBLE_EQ(model.transition(0, 3), -2.0);  // row 0's backoff
    EXPECT_DOUBLE_EQ(model.transition(3, 1), -0.5);
    EXPECT_DOUBLE_EQ(model.transition(2, 2), 0.0);  // backoff 0
    EXPECT_DOUBLE_EQ(model.startTransition(0), 2.0);
    EXPECT_DOUBLE_EQ(model.startTransition(2), -3.0);  // start row's backoff
    // An unknown first word still has a known row, the start row, so it gets that row's backoff.
    // An unknown source word has no row and gets 0, as checked above.
    EXPECT_DOUBLE_EQ(model.startTransition(kUnknown), -3.0);
    EXPECT_DOUBLE_EQ(model.endTransition(1), -1.25);
    EXPECT_DOUBLE_EQ(model.endTransition(0), -2.0);  // end pair not stored: row backoff
    EXPECT_DOUBLE_EQ(model.transition(4, 0), 2.0);   // the start row is row W
    // The end identifier is a target only; it has no row.
    EXPECT_DOUBLE_EQ(model.transition(5, 0), 0.0);
  }
}

// Compares the ceiling with a brute-force maximum. In version 2, row 1 stores -1.25 and has
// backoff -1.0, so its ceiling is -1.0 from the backoff, while row 0 gets 1.5 from a stored pair.
TEST_P(WordAssociationFixture, TransitionCeilingBoundsEveryTarget) {
  const Model model = load();
  const auto rows = static_cast<std::uint32_t>(model.wordCount() + (model.hasSentenceBoundaries() ? 1 : 0));
  // The inclusive bound takes in one identifier without a row, 4 in version 1 and 5 in version 2,
  // whose transitions and ceiling are both 0.
  for (std::uint32_t from = 0; from <= rows; ++from) {
    double largest = -1e300;
    for (std::uint32_t to = 0; to <= rows + 1; ++to) largest = std::max(largest, model.transition(from, to));
    // Tight: every row has targets it does not store, so its backoff is reached too.
    EXPECT_DOUBLE_EQ(model.transitionCeiling(from), largest) << "row " << from;
    // Asked again, the row's ceiling is the one kept from the first time.
    EXPECT_DOUBLE_EQ(model.transitionCeiling(from), largest) << "row " << from;
  }
  EXPECT_DOUBLE_EQ(model.transitionCeiling(kUnknown), 0.0);
}

// The original is destroyed before the copy is asked, and the data handle made in load() is out of
// scope too, so the copy has to keep the bytes alive itself; a plain pointer into them would
// dangle.
TEST_P(WordAssociationFixture, CopiesKeepTheDataAlive) {
  std::optional<Model> original(load());
  const Model copy = *original;
  original.reset();
  EXPECT_DOUBLE_EQ(copy.pmi("好", "你"), 3.25);
  EXPECT_EQ(copy.wordID("们"), 1u);
}

INSTANTIATE_TEST_SUITE_P(AllWays, WordAssociationFixture,
                         ::testing::Values(Way{1, Entry::constructor, Storage::owned},
                                           Way{1, Entry::constructor, Storage::mapped},
                                           Way{1, Entry::compact, Storage::owned},
                                           Way{1, Entry::compact, Storage::mapped},
                                           Way{2, Entry::constructor, Storage::owned},
                                           Way{2, Entry::constructor, Storage::mapped},
                                           Way{2, Entry::compact, Storage::owned},
                                           Way{2, Entry::compact, Storage::mapped}),
                         wayName);

// ---- Load errors and edge cases, through both entry points ----------------

struct LoadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // The two results are kept apart because the forms check in a different order. They differ in
  // one case, malformed offsets in a short version 1 file.
  std::optional<ParseError> viaConstructor;  // nothing: loads
  std::optional<ParseError> viaCompact;
};

std::vector<std::uint8_t> v1Sample() { return writeAssociationV1(sampleSource()); }
std::vector<std::uint8_t> v2Sample() { return writeAssociationV2(sampleSourceV2()); }

// Offset of the codebook in the version 2 sample: header, words, 6 row offsets.
std::size_t v2CodebookAt() {
  // Each of the four words takes 1 length byte and 3 bytes of UTF-8, so the words end at 24 + 16 =
  // 40 and the codebook begins at 40 + 24 = 64.
  std::size_t at = 24;
  for (const auto& word : sampleSource().words) at += 1 + word.size();
  return at + 4 * 6;
}

std::vector<LoadCase> loadCases() {
  const auto truncated = ParseError::truncated();
  const auto malformed = ParseError::malformedRowOffsets();
  const auto nonFinite = ParseError::nonFiniteValue();
  std::vector<LoadCase> cases;

  auto v1 = v1Sample();
  cases.push_back({"23 bytes", {v1.begin(), v1.begin() + 23}, truncated, truncated});
  cases.push_back({"header only, W = P = 0", header(1, 0, 0).bytes(), truncated, truncated});
  {
    auto w = header(1, 0, 0);
    w.u32(0);
    cases.push_back({"W = P = 0 with its one row offset", w.bytes(), std::nullopt, std::nullopt});
  }
  {
    // Version 2 has the extra start row, so W = 0 needs two offsets. They are present here, which
    // leaves the missing codebook as the cause.
    auto w = header(2, 0, 0);
    w.u32(0);
    w.u32(0);
    cases.push_back({"v2 without codebook", w.bytes(), truncated, truncated});
  }
  // No row offsets follow the header, yet the version is reported rather than truncation, so it
  // has to be checked before the body.
  cases.push_back({"version 0", header(0, 0, 0).bytes(), ParseError::unsupportedFormatVersion(0),
                   ParseError::unsupportedFormatVersion(0)});
  cases.push_back({"version 3", header(3, 0, 0).bytes(), ParseError::unsupportedFormatVersion(3),
                   ParseError::unsupportedFormatVersion(3)});
  cases.push_back({"bad magic, version 3", header(3, 0, 0, "BVXQ").bytes(), ParseError::badMagic(),
                   ParseError::badMagic()});
  {
    auto bytes = v1Sample();
    bytes[0] = 'b';
    cases.push_back(
        {"bad magic, version 1", bytes, ParseError::badMagic(), ParseError::badMagic()});
  }
  {
    auto w = header(1, 1, 0);
    w.u8(5);
    w.raw(std::string_view("ab"));
    cases.push_back({"word bytes past the end", w.bytes(), truncated, truncated});
  }
  {
    auto w = header(1, 2, 0);
    w.shortString("a");
    cases.push_back({"length byte past the end", w.bytes(), truncated, truncated});
  }
  {
    // W + 1 is 0 in 32-bit arithmetic, so the offset count needs a wider type. The result must be
    // truncation, not a huge allocation or a wrapped size that seems to fit.
    auto w = header(1, 0xFFFFFFFFu, 0);
    for (int i = 0; i < 8; ++i) w.shortString("x");
    cases.push_back({"W = 0xFFFFFFFF in a short file", w.bytes(), truncated, truncated});
  }
  {
    // Offsets 0 and P are well formed, so it is the size of the pair regions that fails. One 6
    // byte pair follows where 6 * P bytes are needed, a product that does not fit in 32 bits.
    auto w = header(1, 1, 0xFFFFFFFFu);
    w.shortString("a");
    w.u32(0);
    w.u32(0xFFFFFFFFu);
    w.u32(0);
    w.u16(0);
    cases.push_back({"v1 P = 0xFFFFFFFF in a short file", w.bytes(), truncated, truncated});
  }
  {
    auto w = header(2, 1, 0xFFFFFFFFu);
    w.shortString("a");
    w.u32(0);
    w.u32(0);
    w.u32(0xFFFFFFFFu);
    for (int i = 0; i < 256; ++i) w.f32(0.0f);
    cases.push_back({"v2 P = 0xFFFFFFFF in a short file", w.bytes(), truncated, truncated});
  }
  {
    // The last offset equals P and the one pair is present, so just the rule that the first offset
    // is 0 is broken.
    auto w = header(1, 1, 1);
    w.shortString("a");
    w.u32(1);
    w.u32(1);
    w.u32(0);
    w.i16(0);
    cases.push_back({"row offsets start at 1", w.bytes(), malformed, malformed});
  }
  {
    auto w = header(1, 1, 1);
    w.shortString("a");
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.i16(0);
    cases.push_back({"row offsets end before P", w.bytes(), malformed, malformed});
  }
  {
    // The first offset is 0 and the last is P = 2, so a check of the two ends alone would miss
    // this: row 1 would run from 2 back to 1.
    auto w = header(1, 3, 2);
    for (const char* word : {"a", "b", "c"}) w.shortString(word);
    for (std::uint32_t offset : {0u, 2u, 1u, 2u}) w.u32(offset);
    w.u32(1);
    w.u32(2);
    w.i16(0);
    w.i16(0);
    cases.push_back({"row offsets decrease", w.bytes(), malformed, malformed});
  }
  {
    // Equal neighbours mean an empty row: rows 0 and 1 hold nothing and row 2 holds the single
    // pair.
    auto w = header(1, 3, 1);
    for (const char* word : {"a", "b", "c"}) w.shortString(word);
    for (std::uint32_t offset : {0u, 0u, 0u, 1u}) w.u32(offset);
    w.u32(0);
    w.i16(256);
    cases.push_back({"equal neighbouring row offsets", w.bytes(), std::nullopt, std::nullopt});
  }
  {
    // Malformed offsets and pair regions cut short: the parsed form checks
    // the offsets first, the in-place form the region sizes first.
    auto w = header(1, 1, 1);
    w.shortString("a");
    w.u32(1);
    w.u32(1);
    cases.push_back({"malformed offsets in a short v1 file", w.bytes(), malformed, truncated});
  }
  {
    auto bytes = v1Sample();
    bytes.pop_back();
    cases.push_back({"v1 last value cut short", bytes, truncated, truncated});
  }
  {
    auto bytes = v2Sample();
    bytes.pop_back();
    cases.push_back({"v2 last backoff cut short", bytes, truncated, truncated});
  }
  {
    auto bytes = v2Sample();
    putF32(bytes, v2CodebookAt() + 4 * 9, std::numeric_limits<float>::quiet_NaN());
    cases.push_back({"NaN in the codebook", bytes, nonFinite, nonFinite});
  }
  {
    auto bytes = v2Sample();
    // Entry 255 is the last one, and six pairs can use at most six of the 256 entries. The
    // finiteness check therefore has to cover the whole codebook, not just the entries that pairs
    // refer to.
    putF32(bytes, v2CodebookAt() + 4 * 255, -std::numeric_limits<float>::infinity());
    cases.push_back({"-Inf in the codebook", bytes, nonFinite, nonFinite});
  }
  {
    auto bytes = v2Sample();
    bytes[v2CodebookAt() - 4] = 7;  // last row offset no longer P
    cases.push_back({"v2 last row offset not P", bytes, malformed, malformed});
  }
  {
    auto bytes = v1Sample();
    for (int i = 0; i < 5; ++i) bytes.push_back(0xEE);
    cases.push_back({"v1 bytes after the last region", bytes, std::nullopt, std::nullopt});
  }
  {
    auto bytes = v2Sample();
    for (int i = 0; i < 5; ++i) bytes.push_back(0xEE);
    cases.push_back({"v2 bytes after the last region", bytes, std::nullopt, std::nullopt});
  }
  return cases;
}

TEST(WordAssociationModelLoad, ErrorsAndEdgeCasesThroughBothEntryPoints) {
  for (const LoadCase& c : loadCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(constructorError(c.bytes), c.viaConstructor);
    EXPECT_EQ(compactError(c.bytes), c.viaCompact);
  }
}

TEST(WordAssociationModelLoad, ErrorsReadWell) {
  EXPECT_STREQ(ParseError::truncated().what(), "bigram.bin: truncated");
  EXPECT_STREQ(ParseError::unsupportedFormatVersion(3).what(),
               "bigram.bin: unsupported format version 3");
  // Equality includes the version number, which the table above relies on to tell version 0 from
  // version 3.
  EXPECT_NE(ParseError::unsupportedFormatVersion(3), ParseError::unsupportedFormatVersion(0));
}

// ---- Single behaviours ------------------------------------------------------

TEST(WordAssociationModel, BackoffIsStoredTimes256) {
  const auto bytes = v2Sample();
  const Model model(owned(bytes));
  // Fatal, because the next line dereferences the pointer. The offset in the blob counts from the
  // start of the file, so it indexes the local copy of the bytes as well.
  ASSERT_NE(WordAssociationModelInternals::blob(model), nullptr);
  const auto* backoffs = bytes.data() + WordAssociationModelInternals::blob(model)->backoffAt;
  // The first backoff belongs to row 0: -2.0 * 256 = -512.
  EXPECT_EQ(loadI16(backoffs), -512);
  EXPECT_DOUBLE_EQ(model.transition(0, 3), -2.0);
}

TEST(WordAssociationModel, CodebookValueIsReturnedUnscaled) {
  std::vector<float> codebook(256);
  for (std::size_t i = 0; i < codebook.size(); ++i)
    codebook[i] = -1.0f + 0.0137f * static_cast<float>(i);
  AssociationSource source;
  source.words = {"a", "b"};
  // codebook[7] is about -0.9041 and the requested value about -0.9031; entry 8 lies at about
  // -0.8904, so 7 is the nearest. Entry 7 times 256 is about -231.45, not a whole number, so a
  // round trip through the 1/256 scale would show.
  source.pairs = {{0, 1, static_cast<double>(codebook[7]) + 0.001}};
  const auto bytes = writeAssociationV2(source, codebook);
  const Model model(owned(bytes));
  const Model::Blob* blob = WordAssociationModelInternals::blob(model);
  EXPECT_EQ(bytes[static_cast<std::size_t>(blob->valuesAt)], 7);
  EXPECT_EQ(model.pmi(0, 1), static_cast<double>(codebook[7]));
}

// A conversion asks the same pairs at every key, and the in-place form keeps
// recent answers. More words than it keeps answers, each the source of a pair
// into word 0 and the target of a pair from word 0, so that pairs sharing a
// row and pairs sharing a target meet in its slots, asked in both orders with
// absent pairs between them: every answer is the stored value, or the row's
// backoff when the pair is absent.
TEST(WordAssociationModel, RepeatedLookupsOfManyPairsKeepTheirValues) {
  constexpr std::uint32_t kWords = 70000;
  const std::vector<float> codebook = {-3.0f, -1.5f, -0.25f, 0.5f, 1.0f, 2.75f, 4.0f, 6.5f};
  // For w = 5 the pair into 0 is codebook[5] = 2.75, the pair from 0 is codebook[16 % 8] = -3.0
  // and the backoff is -5 / 4 = -1.25. These values are exact in binary, and the backoffs are
  // multiples of 1/256, so the test can compare with != and no tolerance.
  const auto into0 = [&](std::uint32_t from) { return static_cast<double>(codebook[from % 8]); };
  const auto from0 = [&](std::uint32_t to) { return static_cast<double>(codebook[(3 * to + 1) % 8]); };
  const auto backoff = [](std::uint32_t row) { return -static_cast<double>(row % 7) / 4; };
  AssociationSource source;
  for (std::uint32_t w = 0; w < kWords; ++w) {
    source.words.push_back("w" + std::to_string(w));
    source.backoffs.push_back(backoff(w));
    // Row 0 stores each word as a target, itself included. The other rows store one target, 0, so
    // {w, 1} is absent from them. The guard on the next line keeps (0, 0) from being pushed twice.
    source.pairs.push_back({0, w, from0(w)});
    if (w > 0) source.pairs.push_back({w, 0, into0(w)});
  }
  const Model model(owned(writeAssociationV2(source, codebook)));
  ASSERT_NE(WordAssociationModelInternals::blob(model), nullptr);

  int wrong = 0;
  const auto ask = [&](std::uint32_t w) {
    // Row 0 stores target 1, so the absent-pair expectations below don't hold for it.
    if (w == 0) return;
    wrong += model.transition(w, 0) != into0(w);
    wrong += model.transition(0, w) != from0(w);
    wrong += model.transition(w, 1) != backoff(w);  // absent
    // Asked right after the transition for the same absent pair: a kept answer must still tell
    // absence from a stored value, or pmi would return the backoff.
    wrong += model.pmi(w, 1) != 0.0;
  };
  for (std::uint32_t w = 0; w < kWords; ++w) ask(w);
  for (std::uint32_t w = kWords; w-- > 0;) ask(w);
  EXPECT_EQ(wrong, 0);
}

TEST(WordAssociationModel, DuplicateWord) {
  AssociationSource source;
  source.words = {"重", "好", "重"};
  const auto bytes = writeAssociationV1(source);
  // Both forms keep the later identifier.
  EXPECT_EQ(Model(owned(bytes)).wordID("重"), 2u);
  EXPECT_EQ(Model::loadCompact(owned(bytes)).wordID("重"), 2u);
}

TEST(WordAssociationModel, InvalidUtf8Words) {
  AssociationSource source;
  source.words = {"a\xFF", "b"};
  const auto bytes = writeAssociationV1(source);
  // Both forms key the word by its repaired text, not by the raw bytes.
  for (const Model& model : {Model(owned(bytes)), Model::loadCompact(owned(bytes))}) {
    // 0xFF can't occur in valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD. The query
    // text is not repaired the same way, so asking with the raw bytes finds nothing.
    EXPECT_EQ(model.wordID("a\xEF\xBF\xBD"), 0u);
    EXPECT_FALSE(model.wordID("a\xFF").has_value());
  }
}

TEST(WordAssociationModel, EmptyModelAnswersNothing) {
  for (const Model& model : {Model::empty(), Model()}) {
    EXPECT_EQ(model.formatVersion(), 1);
    EXPECT_EQ(model.wordCount(), 0);
    EXPECT_EQ(model.pairCount(), 0);
    EXPECT_EQ(model.tokenTotal(), 0u);
    EXPECT_FALSE(model.hasSentenceBoundaries());
    EXPECT_EQ(model.wordID("我"), std::nullopt);
    EXPECT_EQ(model.wordID(""), std::nullopt);
    EXPECT_DOUBLE_EQ(model.pmi(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(model.pmi("我", "们"), 0.0);
    EXPECT_DOUBLE_EQ(model.transition(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(model.transition(kUnknown, kUnknown), 0.0);
    EXPECT_DOUBLE_EQ(model.startTransition(0), 0.0);
    EXPECT_DOUBLE_EQ(model.endTransition(0), 0.0);
  }
}

// What is checked depends on whether the resource is bundled. Without it, both loaders must throw
// ResourceNotFound naming the file; with it, the two forms must agree on version and counts.
TEST(WordAssociationModel, BundledFileOrItsAbsence) {
  if (!platform::ResourceBundle::core().url("bigram", "bin")) {
    for (const auto& load : {std::function<void()>([] { Model::loadBundled(); }),
                             std::function<void()>([] { Model::loadBundledCompact(); })}) {
      try {
        load();
        ADD_FAILURE() << "loaded a missing resource";
      } catch (const platform::ResourceNotFound& error) {
        EXPECT_EQ(error.fileName(), "bigram.bin");
      }
    }
    return;
  }
  EXPECT_TRUE(Model::bundledData().storage.isMapped());
  const Model full = Model::loadBundled();
  const Model compact = Model::loadBundledCompact();
  // Asserted for the compact form alone: whether the full one has a blob depends on the file's
  // version, since the constructor parses version 1.
  EXPECT_NE(WordAssociationModelInternals::blob(compact), nullptr);
  EXPECT_EQ(full.formatVersion(), compact.formatVersion());
  EXPECT_EQ(full.wordCount(), compact.wordCount());
  EXPECT_EQ(full.pairCount(), compact.pairCount());
}

}  // namespace
}  // namespace brevanto
