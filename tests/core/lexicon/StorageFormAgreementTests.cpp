// The parsed and the mapped forms of one file must answer every question
// alike. Each case is a small generated file with what the data generator
// never writes but a hand-made override may hold: repeated keys, invalid
// UTF-8, empty keys, unsorted records.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/lexicon/WordAssociationModelInternals.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

// Keys and words from a small pool, so repeats are common. Some pieces are
// ill-formed UTF-8 (a stray byte, a cut-off sequence, a surrogate, an
// overlong form) and some repair to the same text as another.
const std::vector<std::string> kPieces = {
    "",   "ni", "hc", "\xFF", "\xE4\xBD", "\xED\xA0\x80", "\xC0\xAF", "\xEF\xBF\xBD",
    "我", "们", "a",  "uu",   "\xF4\x90\x80\x80",
};

std::string randomText(std::mt19937& rng, int maxPieces) {
  std::string out;
  const int pieces = std::uniform_int_distribution<int>(0, maxPieces)(rng);
  for (int i = 0; i < pieces; ++i) {
    out += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)];
  }
  return out;
}

// Every raw text of the file, its repaired form and a few absent texts.
std::set<std::string> queriesFor(const std::vector<std::string>& texts) {
  std::set<std::string> queries = {"", "zz", "\xFF\xFF", "ni\xFF"};
  for (const std::string& text : texts) {
    queries.insert(text);
    queries.insert(platform::decodeUtf8Lossy(text));
  }
  return queries;
}

MappedBytes owned(const std::vector<std::uint8_t>& bytes) {
  return MappedBytes(platform::SharedBytes::fromVector(bytes));
}

TEST(StorageFormAgreement, LexiconStoreFormsAnswerAlike) {
  const auto& scheme = FlypyScheme::flypy();
  std::mt19937 rng(20240611);
  for (int file = 0; file < 300; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    std::vector<LexiconWriterKey> records;
    std::vector<std::string> keys;
    const int count = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int r = 0; r < count; ++r) {
      LexiconWriterKey record{randomText(rng, 3), {}};
      const int postings = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int p = 0; p < postings; ++p) {
        record.postings.push_back(
            {randomText(rng, 2), std::uniform_real_distribution<float>(-1.0f, 12.0f)(rng)});
      }
      keys.push_back(record.key);
      records.push_back(std::move(record));
    }
    const auto bytes = writeLexicon(records, scheme.schemeId());
    const LexiconStore parsed(std::span<const std::uint8_t>(bytes), scheme);
    const LexiconStore mapped(owned(bytes), scheme);
    ASSERT_TRUE(mapped.isMapped());
    EXPECT_EQ(parsed.keyCount(), mapped.keyCount());
    // The one deliberate difference: the mapped form counts key bytes, the
    // parsed form characters, so it gives an upper bound.
    EXPECT_GE(mapped.maxSyllables(), parsed.maxSyllables());
    EXPECT_EQ(parsed.logTotalCount(), mapped.logTotalCount());
    for (const std::string& query : queriesFor(keys)) {
      EXPECT_EQ(parsed.postings(query), mapped.postings(query)) << "key " << testing::PrintToString(query);
    }
  }
}

TEST(StorageFormAgreement, WordAssociationFormsAnswerAlike) {
  std::mt19937 rng(7);
  for (int file = 0; file < 300; ++file) {
    SCOPED_TRACE("file " + std::to_string(file));
    AssociationSource source;
    const int words = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int w = 0; w < words; ++w) source.words.push_back(randomText(rng, 2));
    std::set<std::pair<std::uint32_t, std::uint32_t>> used;
    const int pairs = words == 0 ? 0 : std::uniform_int_distribution<int>(0, 20)(rng);
    for (int p = 0; p < pairs; ++p) {
      std::uniform_int_distribution<std::uint32_t> id(0, static_cast<std::uint32_t>(words) - 1);
      const std::uint32_t from = id(rng);
      const std::uint32_t to = id(rng);
      if (!used.insert({from, to}).second) continue;
      source.pairs.push_back({from, to, std::uniform_real_distribution<double>(-8, 8)(rng)});
    }
    source.tokenTotal = rng();
    const auto bytes = writeAssociationV1(source);
    const WordAssociationModel parsed(owned(bytes));
    const WordAssociationModel inPlace = WordAssociationModel::loadCompact(owned(bytes));
    ASSERT_EQ(WordAssociationModelInternals::blob(parsed), nullptr);
    ASSERT_NE(WordAssociationModelInternals::blob(inPlace), nullptr);
    EXPECT_EQ(parsed.wordCount(), inPlace.wordCount());
    EXPECT_EQ(parsed.pairCount(), inPlace.pairCount());
    EXPECT_EQ(parsed.tokenTotal(), inPlace.tokenTotal());
    const auto queries = queriesFor(source.words);
    for (const std::string& query : queries) {
      EXPECT_EQ(parsed.wordID(query), inPlace.wordID(query)) << testing::PrintToString(query);
      for (const std::string& next : queries) {
        EXPECT_EQ(parsed.pmi(query, next), inPlace.pmi(query, next));
      }
    }
    // Identifiers one past the words included: nothing is stored there.
    for (std::uint32_t from = 0; from <= static_cast<std::uint32_t>(words) + 1; ++from) {
      EXPECT_EQ(parsed.transitionCeiling(from), inPlace.transitionCeiling(from));
      EXPECT_EQ(parsed.endTransition(from), inPlace.endTransition(from));
      EXPECT_EQ(parsed.startTransition(from), inPlace.startTransition(from));
      for (std::uint32_t to = 0; to <= static_cast<std::uint32_t>(words) + 1; ++to) {
        EXPECT_EQ(parsed.transition(from, to), inPlace.transition(from, to));
      }
    }
  }
}

}  // namespace
}  // namespace brevanto
