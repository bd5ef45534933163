/*
 * Tests the building blocks of compact lexicon storage: a stable hash, a sorted hash-to-value
 * index, packed byte keys, bounds-checked reading and writing of little-endian fields, and shared
 * byte storage with unaligned loads. Most expectations are small literal inputs worked out by
 * hand. The index is also run on generated inputs with many duplicates, and its sort is run
 * against orders built to defeat quicksort. There the test supplies its own comparator, first to
 * construct a bad order and then to count comparisons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/HashIndex.h"
#include "core/lexicon/HashIndexSort.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/PackedKeys.h"
#include "core/lexicon/StableHash.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

TEST(StableHashTest, MatchesPublishedFnv1aVectorsOverTheUtf8Bytes) {
  EXPECT_EQ(StableHash::fnv1a(std::string_view("")), 0xcbf29ce484222325ULL);
  EXPECT_EQ(StableHash::fnv1a(std::string_view("a")), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(StableHash::fnv1a(std::string_view("foobar")), 0x85944171f73967e8ULL);
  // The byte and the text overloads agree, including on bytes >= 0x80.
  const std::string text = "\xE4\xB8\xAD\xFF";
  // Bytes from 0x80 up are negative where char is signed, so a text overload that widened them
  // without going through unsigned would give a different hash.
  EXPECT_EQ(StableHash::fnv1a(std::string_view(text)), StableHash::fnv1a(asBytes(text)));
  // Precomposed and decomposed é are different bytes, so different hashes.
  EXPECT_NE(StableHash::fnv1a(std::string_view("\xC3\xA9")),
            StableHash::fnv1a(std::string_view("e\xCC\x81")));
  // This holds at compile time, so the hash must stay usable in constant expressions. With no
  // bytes to mix in, the result is the starting value.
  static_assert(StableHash::fnv1a(std::string_view("")) == StableHash::kOffsetBasis);
}

TEST(HashIndexTest, LookupFindsStoredHashesOnly) {
  const HashIndex empty;
  EXPECT_FALSE(empty.lookup(0).has_value());
  EXPECT_FALSE(empty.lookup(std::numeric_limits<std::uint64_t>::max()).has_value());

  const HashIndex index({50, 10, 30}, {5, 1, 3});
  EXPECT_EQ(index.lookup(10), 1u);
  EXPECT_EQ(index.lookup(30), 3u);
  EXPECT_EQ(index.lookup(50), 5u);
  // The absent hashes lie below the smallest entry, between entries and above the largest, so a
  // search that returns its insertion point without checking for equality would fail.
  for (const std::uint64_t absent :
       {std::uint64_t{0}, std::uint64_t{9}, std::uint64_t{20}, std::uint64_t{51},
        std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_FALSE(index.lookup(absent).has_value()) << absent;
  }
}

TEST(HashIndexTest, MismatchedArraysAreRejected) {
  EXPECT_THROW(HashIndex({1, 2}, {1}), std::invalid_argument);
}

// Deterministic pseudo-random hashes drawn from a small pool, so most of them
// repeat; values are the input positions.
std::vector<std::uint64_t> poolHashes(std::size_t n, std::uint64_t pool, std::uint64_t seed) {
  std::vector<std::uint64_t> out;
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Spread the pool over the whole range, including both extremes.
    const std::uint64_t slot = (state >> 33) % pool;
    out.push_back(slot == pool - 1 ? std::numeric_limits<std::uint64_t>::max()
                                   : slot * (std::numeric_limits<std::uint64_t>::max() / pool));
  }
  return out;
}

TEST(HashIndexTest, SortKeepsEachValueWithItsHashAcrossSizesAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> hashes;
  };
  std::vector<Case> cases;
  for (const std::size_t n : {1u, 2u, 16u, 17u, 18u, 19u, 35u, 200u, 5000u}) {
    cases.push_back({"pool of 7", poolHashes(n, 7, n)});
    cases.push_back({"pool of n", poolHashes(n, n + 1, 3 * n + 1)});
    std::vector<std::uint64_t> descending(n);
    for (std::size_t i = 0; i < n; ++i) descending[i] = n - i;
    cases.push_back({"descending", descending});
    std::vector<std::uint64_t> organPipe(n);
    // Rises to the middle and falls again, so most values occur twice, far apart. For n = 5 this
    // is 0, 1, 2, 2, 1.
    for (std::size_t i = 0; i < n; ++i) organPipe[i] = std::min(i, n - i);
    cases.push_back({"organ pipe", organPipe});
    cases.push_back({"all equal", std::vector<std::uint64_t>(n, 42)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(c.hashes.size()));
    std::vector<std::uint32_t> values(c.hashes.size());
    // Each value is its input position, so it can be used later to look up the hash it was paired
    // with.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i);
    const HashIndex index(c.hashes, values);

    ASSERT_EQ(index.size(), c.hashes.size());
    EXPECT_TRUE(std::is_sorted(index.hashes().begin(), index.hashes().end()));
    // Every value still sits beside the hash it came with, and each input
    // position appears exactly once.
    std::vector<bool> seen(values.size(), false);
    // The sizes match, so values that are in range and never repeat must form a full permutation;
    // no separate count is needed.
    for (std::size_t i = 0; i < index.size(); ++i) {
      const std::uint32_t v = index.values()[i];
      ASSERT_LT(v, values.size());
      EXPECT_FALSE(seen[v]);
      seen[v] = true;
      EXPECT_EQ(index.hashes()[i], c.hashes[v]);
    }
    // A repeated hash answers the value at its first sorted position.
    for (const std::uint64_t h : c.hashes) {
      const auto first = std::lower_bound(index.hashes().begin(), index.hashes().end(), h);
      const auto found = index.lookup(h);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, index.values()[static_cast<std::size_t>(first - index.hashes().begin())]);
    }
  }
}

TEST(HashIndexTest, SortIsDeterministic) {
  const auto hashes = poolHashes(1000, 50, 7);
  std::vector<std::uint32_t> values(hashes.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i);
  // Many entries share a hash here, so the two results agree only if ties are also ordered the
  // same way on each run.
  EXPECT_EQ(HashIndex(hashes, values).values(), HashIndex(hashes, values).values());
}

TEST(HashIndexTest, RepeatedHashAnswersTheValueGivenLast) {
  // The hash 7 is given with 10, 12 and 14, and 14 wins. As lookup answers from the first sorted
  // position, equal hashes must be sorted with the latest one first.
  const HashIndex index({7, 3, 7, 9, 7}, {10, 11, 12, 13, 14});
  EXPECT_EQ(index.lookup(7), 14u);
  EXPECT_EQ(index.lookup(3), 11u);
  EXPECT_EQ(index.lookup(9), 13u);
}

// McIlroy's adversary ("A Killer Adversary for Quicksort"): it settles the
// order of the entries only as the sort compares them, always so that the
// pivot candidate ends up small. The order it settles on is the worst input
// for the very algorithm it watched; a plain median-of-three quicksort takes
// quadratic time on it.
std::vector<std::uint64_t> adversarialHashes(std::size_t n) {
  // Undecided entries hold n, which is above any settled value, since those count up from 0 and at
  // most n are handed out. Settling an entry later thus never contradicts an earlier answer.
  const std::uint64_t gas = n;
  std::vector<std::uint64_t> frozen(n, gas);
  std::uint64_t solid = 0;
  std::int64_t candidate = -1;
  std::vector<HashIndexSort::Entry> entries(n);
  // The hash stays 0 because the comparator never reads it. The position moves with the entry and
  // identifies it wherever the sort puts it.
  for (std::size_t i = 0; i < n; ++i) entries[i] = {0, static_cast<std::uint32_t>(i), 0};
  HashIndexSort::sortEntries(entries, [&](const HashIndexSort::Entry& a,
                                          const HashIndexSort::Entry& b) {
    const std::size_t x = a.position;
    const std::size_t y = b.position;
    if (frozen[x] == gas && frozen[y] == gas) {
      // Of two undecided entries one must be settled before answering, and the candidate is
      // preferred. If 0 and 1 are compared first, entry 1 gets 0 and entry 0 becomes the
      // candidate; comparing 0 with 2 next gives entry 0 the value 1 and makes 2 the candidate.
      frozen[static_cast<std::int64_t>(x) == candidate ? x : y] = solid++;
    }
    // The candidate is the undecided entry last compared with a settled one, which is how a pivot
    // looks from inside a comparator.
    if (frozen[x] == gas) {
      candidate = static_cast<std::int64_t>(x);
    } else if (frozen[y] == gas) {
      candidate = static_cast<std::int64_t>(y);
    }
    return frozen[x] < frozen[y];
  });
  return frozen;
}

TEST(HashIndexTest, SortStaysNLogNOnAdversarialAndClassicKillerOrders) {
  constexpr std::size_t n = 1 << 14;
  // Musser's median-of-three killer: odd positions ascending in the first
  // half, paired with their successors; the second half the even values.
  std::vector<std::uint64_t> musser(n);
  // The construction needs an even k, otherwise the last pair would spill into the second half.
  // For n = 8 it yields 1, 5, 3, 7, 2, 4, 6, 8, a permutation of 1 to n.
  const std::size_t k = n / 2;
  for (std::size_t i = 1; i <= k; ++i) {
    if (i % 2 == 1) {
      musser[i - 1] = i;
      musser[i] = k + i;
    }
    musser[k + i - 1] = 2 * i;
  }
  for (const auto& [name, hashes] :
       {std::pair{"adversary", adversarialHashes(n)}, std::pair{"musser", musser}}) {
    SCOPED_TRACE(name);
    std::vector<HashIndexSort::Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
      entries[i] = {hashes[i], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)};
    }
    // Counting comparisons instead of measuring time gives the same result on any machine.
    std::uint64_t comparisons = 0;
    HashIndexSort::sortEntries(entries, [&](const auto& a, const auto& b) {
      ++comparisons;
      return HashIndexSort::before(a, b);
    });
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), HashIndexSort::before));
    const double nLogN = static_cast<double>(n) * std::log2(static_cast<double>(n));
    // With n = 16384 the logarithm is 14, so the limit is 4 * 229376 = 917504 comparisons, while n
    // squared is about 268 million.
    EXPECT_LT(static_cast<double>(comparisons), 4.0 * nLogN) << comparisons;
  }
}

TEST(PackedKeysTest, PacksKeysInOrderWithRunningOffsets) {
  const PackedKeys none{std::vector<std::string_view>{}};
  EXPECT_EQ(none.count(), 0u);
  EXPECT_TRUE(none.bytes().empty());
  // There is one more start than there are keys, so even an empty set holds a single 0, and a
  // default-constructed one matches it.
  EXPECT_EQ(none.starts(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(PackedKeys().starts(), std::vector<std::uint32_t>{0});

  const PackedKeys keys(std::vector<std::string_view>{"ab", "", "cde"});
  EXPECT_EQ(keys.count(), 3u);
  // Key i covers starts[i] up to starts[i + 1]. The empty key 1 covers 2 to 2, which keeps its
  // place in the numbering without taking any bytes.
  EXPECT_EQ(keys.starts(), (std::vector<std::uint32_t>{0, 2, 2, 5}));
  EXPECT_EQ(std::string(keys.bytes().begin(), keys.bytes().end()), "abcde");
  EXPECT_EQ(keys.key(1).size(), 0u);
  EXPECT_EQ(compareBytes(keys.key(2), asBytes("cde")), 0);
}

TEST(PackedKeysTest, HasPrefix) {
  const PackedKeys keys(std::vector<std::string_view>{"abc", "", "ab\xC3"});
  struct Case {
    std::int64_t index;
    std::string_view prefix;
    bool expected;
  } const cases[] = {
      {0, "", true},    {1, "", true},       {0, "a", true},
      {0, "abc", true}, {0, "abcd", false},  {0, "b", false},
      {1, "a", false},  {2, "ab\xC3", true}, {2, "ab\xC4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys.hasPrefix(c.index, asBytes(c.prefix)), c.expected)
        << c.index << " '" << c.prefix << "'";
  }
  // The index is checked before the prefix: an empty prefix matches every valid key, yet an index
  // outside the range still throws.
  EXPECT_THROW((void)keys.hasPrefix(-1, asBytes("")), std::out_of_range);
  EXPECT_THROW((void)keys.hasPrefix(3, asBytes("")), std::out_of_range);
}

TEST(PackedKeysTest, CompareBytesIsUnsignedLexicographic) {
  EXPECT_LT(compareBytes(asBytes("ab"), asBytes("abc")), 0);
  EXPECT_GT(compareBytes(asBytes("\x80"), asBytes("\x7F")), 0);  // unsigned, not char order
  EXPECT_EQ(compareBytes(asBytes(""), asBytes("")), 0);
  // Length decides only when one input is a prefix of the other. Here the first byte differs, so
  // the shorter input is the greater.
  EXPECT_GT(compareBytes(asBytes("b"), asBytes("abc")), 0);
}

TEST(ByteCursorTest, ReadsLittleEndianAndStopsAtTheEnd) {
  const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x80, 0x3F};
  ByteCursor cursor(bytes);
  EXPECT_EQ(cursor.u8(), 0x01);
  EXPECT_EQ(cursor.u16(), 0x0302);
  EXPECT_EQ(cursor.u16(), 0x0504);
  EXPECT_EQ(cursor.f32(), 1.0f);  // 0x3F800000 read from an odd offset
  EXPECT_EQ(cursor.remaining(), 0u);
  EXPECT_FALSE(cursor.u8().has_value());
  EXPECT_EQ(cursor.position(), bytes.size());

  // Starting at 7 of 9 bytes leaves two. The four-byte and three-byte reads fail without consuming
  // anything, so the two-byte read afterwards still succeeds.
  ByteCursor shortRead(bytes, 7);
  EXPECT_FALSE(shortRead.u32().has_value());  // fails whole and leaves the position alone
  EXPECT_EQ(shortRead.position(), 7u);
  EXPECT_FALSE(shortRead.bytes(3).has_value());
  EXPECT_EQ(shortRead.bytes(2)->size(), 2u);

  // A start beyond the end counts as nothing remaining, rather than letting 9 - 100 wrap round to
  // a huge number. Likewise, 100 plus the largest skip must not wrap back into range.
  ByteCursor past(bytes, 100);
  EXPECT_EQ(past.remaining(), 0u);
  EXPECT_FALSE(past.u8().has_value());
  EXPECT_FALSE(past.skip(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_TRUE(past.skip(0));
}

TEST(ByteCursorTest, CheckedArithmeticReportsOverflow) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(checkedAdd(max - 1, 1), max);
  EXPECT_FALSE(checkedAdd(max, 1).has_value());
  // A zero factor is a case of its own, because an overflow test that divides by it would fail.
  EXPECT_EQ(checkedMul(0, max), 0u);
  EXPECT_EQ(checkedMul(max, 1), max);
  // The product is 2^64, one more than the type can hold.
  EXPECT_FALSE(checkedMul(std::uint64_t{1} << 32, std::uint64_t{1} << 32).has_value());
}

TEST(ByteWriterTest, WritesLittleEndianFieldsAndGuardsLengths) {
  ByteWriter out;
  out.u8(0xAB);
  out.u16(0x0102);
  out.u24(0x030405);
  out.u32(0x06070809);
  out.f32(1.0f);
  out.shortString("hi");
  // Offset 6 is where the u32 begins, after 1 + 2 + 3 bytes. Patching overwrites it in place and
  // leaves the fields behind it untouched.
  out.patchU32(6, 0xDDCCBBAA);
  EXPECT_EQ(out.bytes(),
            (std::vector<std::uint8_t>{0xAB, 0x02, 0x01, 0x05, 0x04, 0x03, 0xAA, 0xBB, 0xCC, 0xDD,
                                       0x00, 0x00, 0x80, 0x3F, 0x02, 'h', 'i'}));
  EXPECT_THROW(out.shortString(std::string(256, 'x')), std::length_error);
  EXPECT_THROW(out.u24(0x1000000), std::length_error);
  // Only three bytes remain from this offset, one too few for the field.
  EXPECT_THROW(out.patchU32(out.size() - 3, 0), std::out_of_range);
  out.shortString(std::string(255, 'x'));
  // The 17 bytes are those from before the rejected calls, so a failed write appends nothing. The
  // long string adds one length byte and 255 characters.
  EXPECT_EQ(out.size(), 17u + 256u);
}

TEST(MappedBytesTest, CopiesKeepTheBytesAliveAndLoadsAreUnaligned) {
  MappedBytes copy;
  EXPECT_EQ(copy.count, 0);
  EXPECT_TRUE(copy.data().empty());
  {
    const MappedBytes original(
        platform::SharedBytes::fromVector({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF}));
    // The original is destroyed at the end of this block, so from then on the copy's share of the
    // storage is what keeps base valid.
    copy = original;
  }
  ASSERT_EQ(copy.count, 9);
  EXPECT_EQ(copy.base, copy.storage.data());
  EXPECT_EQ(loadU16(copy.base + 1), 0x1234);
  EXPECT_EQ(loadU32(copy.base + 3), 0x12345678u);
  EXPECT_EQ(loadI16(copy.base + 7), -1);
  EXPECT_EQ(loadU24(copy.base + 1), 0x781234u);
  // Eight bytes from offset 1 end exactly at the last of the nine, and the first byte read is the
  // lowest of the result.
  EXPECT_EQ(loadU64(copy.base + 1), 0xFFFF123456781234ULL);
}

}  // namespace
}  // namespace brevanto
