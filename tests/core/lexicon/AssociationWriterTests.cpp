/*
 * Pins the two binary forms that writeAssociationV1 and writeAssociationV2 produce from an
 * AssociationSource, and how buildCodebook picks its values. The layout tests assemble the
 * expected bytes by hand with ByteWriter, while the round-trip and rounding tests load the output
 * into WordAssociationModel and read values back. Version 1 stores word pairs as signed 16-bit
 * steps of 1/256. Version 2 stores a one-byte index into a 256-entry codebook, and adds a start
 * row, an end identifier and one backoff per row. With N words, the start is identifier N and the
 * end is N + 1, and the fixtures depend on that numbering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/lexicon/WordAssociationModelInternals.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

using Model = WordAssociationModel;

// The vector's buffer moves into shared storage, so the returned MappedBytes keeps the bytes alive
// and can be built from a temporary.
MappedBytes owned(std::vector<std::uint8_t> bytes) {
  return MappedBytes(platform::SharedBytes::fromVector(std::move(bytes)));
}

// A small deterministic generator, so fixtures do not depend on the
// standard library's distributions.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator modulo a power of two repeat quickly, so only the upper 31 bits
    // are used. The result is always below 2^31.
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  double uniform(double lo, double hi) {
    // Dividing by 2^31 turns the draw into a fraction below 1. For the range -12 to 9, a draw of
    // 2^30 gives -12 + 21 * 0.5 = -1.5.
    return lo + (hi - lo) * static_cast<double>(next()) / 2147483648.0;
  }

 private:
  std::uint64_t state_;
};

// Builds the 24 bytes both versions begin with: the version sits at offset 4, the word count at 8,
// the pair count at 12 and the token total at 16. The writer is returned so that each test can
// append its own body.
ByteWriter header(std::uint16_t version, std::uint32_t words, std::uint32_t pairs,
                  std::uint64_t tokens) {
  ByteWriter out;
  out.raw(std::string_view("BVXP"));
  out.u16(version);
  out.u16(0);
  out.u32(words);
  out.u32(pairs);
  out.u64(tokens);
  return out;
}

TEST(AssociationWriter, Version1Layout) {
  AssociationSource source;
  source.words = {"a", "bc"};
  // The pairs are given out of order on purpose. The writer has to sort them by from and then to,
  // which gives (0,0), (0,1), (1,0).
  source.pairs = {{1, 0, -1.0}, {0, 1, 0.5}, {0, 0, 0.25}};
  source.backoffs = {9.0, 9.0};  // not stored in version 1
  source.tokenTotal = 7;

  ByteWriter expected = header(1, 2, 3, 7);
  expected.shortString("a");
  expected.shortString("bc");
  // There is one more offset than there are rows, and row r covers entries offset[r] up to
  // offset[r + 1]. Row 0 therefore holds entries 0 and 1, and row 1 holds entry 2.
  for (std::uint32_t offset : {0u, 2u, 3u}) expected.u32(offset);
  for (std::uint32_t next : {0u, 1u, 0u}) expected.u32(next);
  // Each value is scaled by 256: 0.25 becomes 64, 0.5 becomes 128 and -1.0 becomes -256.
  for (std::int16_t value : {64, 128, -256}) expected.i16(value);
  EXPECT_EQ(writeAssociationV1(source), expected.bytes());
}

TEST(AssociationWriter, Version2Layout) {
  AssociationSource source;
  source.words = {"a"};
  // Row 0 is the word, row 1 the start row; identifier 2 is the end.
  source.pairs = {{1, 0, 1.0}, {0, 2, -1.0}, {0, 0, 0.4}};
  source.backoffs = {-2.0};  // the start row's backoff is missing: 0
  source.tokenTotal = 0x0102030405060708ULL;
  const std::vector<float> codebook = {-1.0f, 0.5f, 1.0f};

  ByteWriter expected = header(2, 1, 3, 0x0102030405060708ULL);
  expected.shortString("a");
  for (std::uint32_t offset : {0u, 2u, 3u}) expected.u32(offset);
  // The codebook always takes 256 floats in the file, so a shorter one is filled up with its last
  // value, here 1.0.
  for (std::size_t i = 0; i < 256; ++i) expected.f32(i < 3 ? codebook[i] : 1.0f);
  for (std::uint32_t next : {0u, 2u, 0u}) expected.u24(next);
  // In sorted order the values are 0.4, -1.0 and 1.0. The nearest entry to 0.4 is 0.5 at index 1,
  // and the other two match indexes 0 and 2 exactly.
  for (std::uint8_t index : {1, 0, 2}) expected.u8(index);
  // Backoffs keep the 1/256 steps of version 1 and do not go through the codebook: -2.0 * 256 =
  // -512.
  expected.i16(-512);
  expected.i16(0);
  EXPECT_EQ(writeAssociationV2(source, codebook), expected.bytes());
}

TEST(AssociationWriter, QuantisesByRoundingAndClamping) {
  AssociationSource source;
  source.words = {"a", "b", "c", "d", "e", "f"};
  // The first three values straddle rounding points of the 1/256 step. The others lie outside the
  // 16-bit range, whose largest value is 32767 / 256, just under 128.
  source.pairs = {{0, 0, 1.4 / 256}, {0, 1, 1.6 / 256}, {0, 2, -1.5 / 256},
                  {0, 3, 1000.0},    {0, 4, -1000.0},   {0, 5, std::numeric_limits<double>::max()}};
  source.backoffs = {300.0, -0.6 / 256};
  const Model v1(owned(writeAssociationV1(source)));
  EXPECT_DOUBLE_EQ(v1.pmi(0, 0), 1.0 / 256);
  EXPECT_DOUBLE_EQ(v1.pmi(0, 1), 2.0 / 256);
  EXPECT_DOUBLE_EQ(v1.pmi(0, 2), -2.0 / 256);  // half away from zero
  EXPECT_DOUBLE_EQ(v1.pmi(0, 3), 32767.0 / 256);
  EXPECT_DOUBLE_EQ(v1.pmi(0, 4), -32768.0 / 256);
  EXPECT_DOUBLE_EQ(v1.pmi(0, 5), 32767.0 / 256);

  const Model v2(owned(writeAssociationV2(source)));
  EXPECT_DOUBLE_EQ(v2.endTransition(0), 32767.0 / 256);  // row 0's backoff, clamped
  // Row 1 has no pairs, so this lookup falls back to the row's backoff, where -0.6 steps round to
  // -1.
  EXPECT_DOUBLE_EQ(v2.transition(1, 0), -1.0 / 256);
  // A pair value beyond float range still yields a finite codebook.
  EXPECT_DOUBLE_EQ(v2.pmi(0, 5), static_cast<double>(std::numeric_limits<float>::max()));
}

TEST(AssociationWriter, NearestCodebookEntryTiesToTheLowerIndex) {
  const std::vector<float> codebook = {0.0f, 1.0f, 1.0f, 2.0f, 4.0f};
  // The expected index is the lowest among equally near entries. 0.5 lies midway between entries 0
  // and 1 and takes 0; 1.5 is equally far from 1.0 and 2.0 and takes 1; the duplicate 1.0 at index
  // 2 is never chosen.
  const std::vector<std::pair<double, std::uint8_t>> cases = {
      {-5.0, 0}, {0.5, 0}, {0.9, 1}, {1.0, 1}, {1.5, 1}, {1.6, 3}, {3.0, 3}, {3.1, 4}, {99.0, 4}};
  AssociationSource source;
  source.words.assign(cases.size(), "w");
  // With a single row and rising targets, sorting leaves the pairs as they are, so the index byte
  // of case i lies i bytes after valuesAt.
  for (std::uint32_t i = 0; i < cases.size(); ++i) source.pairs.push_back({0, i, cases[i].first});
  const auto bytes = writeAssociationV2(source, codebook);
  const Model model = Model::loadCompact(owned(bytes));
  const Model::Blob* blob = WordAssociationModelInternals::blob(model);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(bytes[static_cast<std::size_t>(blob->valuesAt) + i], cases[i].second);
  }
  // The stored codebook is padded to 256 entries with its last one.
  EXPECT_EQ(blob->codebook.size(), 256u);
  EXPECT_EQ(blob->codebook[4], 4.0);
  EXPECT_EQ(blob->codebook[255], 4.0);
}

TEST(AssociationWriter, RejectsBadSources) {
  // Two words make 0 and 1 the word identifiers, 2 the start, 3 the end and 4 the first invalid
  // one. Each case edits a fresh copy, so no edit leaks into the next.
  const auto base = [] {
    AssociationSource source;
    source.words = {"a", "b"};
    source.pairs = {{0, 1, 1.0}};
    return source;
  };
  const std::vector<float> codebook = {0.0f, 1.0f};
  using Edit = std::function<void(AssociationSource&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool v1Rejects;
    bool v2Rejects;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The versions differ where version 1 has no place for the data: it refuses the start row and
  // the end identifier, and it ignores backoffs, so a bad backoff does not make it throw.
  const std::vector<Case> cases = {
      {"valid", [](AssociationSource&) {}, false, false},
      {"duplicate pair",
       [](AssociationSource& s) {
         s.pairs.push_back({0, 1, 2.0});
       },
       true, true},
      {"NaN value", [nan](AssociationSource& s) { s.pairs[0].value = nan; }, true, true},
      {"infinite value", [inf](AssociationSource& s) { s.pairs[0].value = -inf; }, true, true},
      {"word of 256 bytes", [](AssociationSource& s) { s.words[0] = std::string(256, 'x'); }, true,
       true},
      {"from the start row",
       [](AssociationSource& s) {
         s.pairs.push_back({2, 0, 1.0});
       },
       true, false},
      {"from the end",
       [](AssociationSource& s) {
         s.pairs.push_back({3, 0, 1.0});
       },
       true, true},
      {"to the start",
       [](AssociationSource& s) {
         s.pairs.push_back({0, 2, 1.0});
       },
       true, true},
      {"to the end",
       [](AssociationSource& s) {
         s.pairs.push_back({0, 3, 1.0});
       },
       true, false},
      {"past the end",
       [](AssociationSource& s) {
         s.pairs.push_back({0, 4, 1.0});
       },
       true, true},
      {"unknown from",
       [](AssociationSource& s) {
         s.pairs.push_back({Model::unknownWordID, 0, 1.0});
       },
       true, true},
      {"backoff per row",
       [](AssociationSource& s) {
         s.backoffs = {1.0, 2.0, 3.0};
       },
       false, false},
      {"more backoffs than rows", [](AssociationSource& s) { s.backoffs.assign(4, 0.0); }, false,
       true},
      {"NaN backoff", [nan](AssociationSource& s) { s.backoffs = {nan}; }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssociationSource source = base();
    c.edit(source);
    if (c.v1Rejects) {
      EXPECT_THROW(writeAssociationV1(source), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(writeAssociationV1(source));
    }
    if (c.v2Rejects) {
      EXPECT_THROW(writeAssociationV2(source, codebook), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(writeAssociationV2(source, codebook));
    }
  }

  const AssociationSource valid = base();
  // A codebook needs between 1 and 256 entries, since an index is one byte, and a NaN entry has no
  // distance to compare.
  EXPECT_THROW(writeAssociationV2(valid, std::vector<float>{}), std::invalid_argument);
  EXPECT_THROW(writeAssociationV2(valid, std::vector<float>(257, 0.0f)), std::invalid_argument);
  EXPECT_THROW(
      writeAssociationV2(valid, std::vector<float>{0.0f, std::numeric_limits<float>::quiet_NaN()}),
      std::invalid_argument);
}

// Every stored pair reads back within quantisation error: the nearest 1/256
// step in version 1, exactly the nearest codebook entry in version 2.
TEST(AssociationWriter, RoundTripThroughTheReader) {
  Lcg random(42);
  AssociationSource source;
  for (int i = 0; i < 300; ++i) source.words.push_back("w" + std::to_string(i));
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  while (source.pairs.size() < 4000) {
    const std::uint32_t from = random.next() % 301;  // 300 is the start row
    std::uint32_t to = random.next() % 301;
    if (to == 300) to = 301;  // the end
    // A repeated pair would make the writer throw, so the draw is skipped. The loop still ends,
    // because 301 * 301 possible pairs far exceed 4000.
    if (!seen.insert({from, to}).second) continue;
    source.pairs.push_back({from, to, random.uniform(-12.0, 9.0)});
  }
  for (int r = 0; r < 301; ++r) source.backoffs.push_back(random.uniform(-6.0, 0.0));
  source.tokenTotal = 987654321;

  // Version 1 rejects the start and end identifiers, so it gets a copy without those pairs.
  AssociationSource wordsOnly = source;
  std::erase_if(wordsOnly.pairs,
                [](const AssociationPair& p) { return p.from >= 300 || p.to >= 300; });

  const auto v1 = writeAssociationV1(wordsOnly);
  for (const Model& model : {Model(owned(v1)), Model::loadCompact(owned(v1))}) {
    EXPECT_EQ(model.pairCount(), static_cast<std::int64_t>(wordsOnly.pairs.size()));
    for (const AssociationPair& pair : wordsOnly.pairs) {
      // Rounding to the nearest step is off by at most half a step. The values stay within -12 to
      // 9, so clamping plays no part, and 1e-12 absorbs floating-point error.
      ASSERT_NEAR(model.pmi(pair.from, pair.to), pair.value, 0.5 / 256 + 1e-12);
    }
  }

  const auto v2Bytes = writeAssociationV2(source);
  const Model v2(owned(v2Bytes));
  ASSERT_EQ(v2.pairCount(), 4000);
  EXPECT_EQ(v2.tokenTotal(), 987654321u);
  const std::vector<double>& codebook = WordAssociationModelInternals::blob(v2)->codebook;
  EXPECT_TRUE(std::is_sorted(codebook.begin(), codebook.end()));
  for (const AssociationPair& pair : source.pairs) {
    double best = std::numeric_limits<double>::infinity();
    for (const double c : codebook) best = std::min(best, std::abs(c - pair.value));
    // Start and end pairs have their own accessors, so the reader call depends on which side of
    // the pair is not a word.
    const double stored = pair.from == 300 ? v2.startTransition(pair.to)
                          : pair.to == 301 ? v2.endTransition(pair.from)
                                           : v2.pmi(pair.from, pair.to);
    // Exact equality works because both sides subtract the same widened codebook entry. Comparing
    // distances rather than entries also makes ties harmless.
    ASSERT_EQ(std::abs(stored - pair.value), best) << pair.from << " -> " << pair.to;
  }
  for (std::uint32_t r = 0; r < 301; ++r) {
    // A stored pair takes precedence over the backoff, so only rows without a pair to word 299
    // show their backoff here.
    if (seen.count({r, 299}) != 0) continue;
    ASSERT_NEAR(v2.transition(r, 299), source.backoffs[r], 0.5 / 256 + 1e-12);
  }
}

TEST(BuildCodebook, SmallInputsKeepTheirValues) {
  const std::vector<double> values = {3.0, -1.0, 3.0, 0.5};
  const auto codebook = buildCodebook(values, 5);
  // Three distinct values fit in five slots, so they are kept exactly, sorted, and the last one
  // fills the rest.
  EXPECT_EQ(codebook, (std::vector<float>{-1.0f, 0.5f, 3.0f, 3.0f, 3.0f}));
  EXPECT_EQ(buildCodebook({}, 4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(buildCodebook(values).size(), 256u);
}

TEST(BuildCodebook, ConvergesToClusterMeans) {
  EXPECT_EQ(buildCodebook(std::vector<double>{1, 2, 3, 10, 11, 12}, 2),
            (std::vector<float>{2.0f, 11.0f}));
  // Duplicates count as weight: the first cluster is four zeros and a 1, with mean 1 / 5 = 0.2,
  // and the second averages 100 and 101.
  EXPECT_EQ(buildCodebook(std::vector<double>{0, 0, 0, 0, 1, 100, 101}, 2),
            (std::vector<float>{0.2f, 100.5f}));
  // Heavy duplicates must not leave centroids stacked on one value.
  std::vector<double> skewed(1000, 0.0);
  for (int i = 1; i <= 9; ++i) skewed.push_back(i);
  // The input has ten distinct values, but picking starting points at even ranks among the 1009
  // samples would put nearly all of them on 0.
  const auto codebook = buildCodebook(skewed, 5);
  EXPECT_EQ(std::set<float>(codebook.begin(), codebook.end()).size(), 5u);
}

TEST(BuildCodebook, IsDeterministicAndIgnoresInputOrder) {
  Lcg random(7);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const double centre = static_cast<double>(random.next() % 5) * 3.0;
    values.push_back(centre + random.uniform(-1.0, 1.0));
  }
  const auto first = buildCodebook(values);
  EXPECT_EQ(buildCodebook(values), first);
  std::vector<double> reversed(values.rbegin(), values.rend());
  // The comparison is exact, so even the rounding of the sums must not depend on the order of the
  // input.
  EXPECT_EQ(buildCodebook(reversed), first);

  ASSERT_EQ(first.size(), 256u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // The limits are rounded to float first, because an entry stored as float may round slightly
  // past the double extreme it came from.
  EXPECT_GE(static_cast<double>(first.front()), static_cast<double>(static_cast<float>(*lo)));
  EXPECT_LE(static_cast<double>(first.back()), static_cast<double>(static_cast<float>(*hi)));
  // No entry wasted on a duplicate when the data has far more distinct values.
  EXPECT_EQ(std::set<float>(first.begin(), first.end()).size(), 256u);
}

TEST(BuildCodebook, RejectsBadInput) {
  EXPECT_THROW(buildCodebook(std::vector<double>{1.0}, 0), std::invalid_argument);
  EXPECT_THROW(buildCodebook(std::vector<double>{1.0, std::numeric_limits<double>::quiet_NaN()}),
               std::invalid_argument);
  EXPECT_THROW(buildCodebook(std::vector<double>{std::numeric_limits<double>::infinity()}),
               std::invalid_argument);
}

}  // namespace
}  // namespace brevanto
