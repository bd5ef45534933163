#pragma once

// Small well-formed data files written by the project's own writers: the
// seeds of the harnesses and the stand-in shipped folder of the override
// harness.

#include <cstdint>
#include <string>
#include <vector>

#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/ReadingsWriter.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto::fuzz {

inline std::vector<std::uint8_t> seedLexicon() { return writeLexicon(testing::fixtureKeys()); }

// Repeated and empty keys, an invalid UTF-8 key and word.
inline std::vector<std::uint8_t> seedOddLexicon() {
  return writeLexicon({{"ni", {{"你", 5.0f}}},
                       {"", {{"空", 1.0f}}},
                       {"h\xFF", {{"\xE4\xBD", 2.0f}}},
                       {"ni", {{"泥", 3.0f}, {"尼", 0.5f}}}});
}

inline std::vector<std::uint8_t> seedAssociationV1() {
  AssociationSource source = testing::fixtureAssociationSource();
  // Version 1 has no sentence rows: keep only pairs between words.
  std::vector<AssociationPair> pairs;
  for (const auto& pair : source.pairs) {
    if (pair.from < source.words.size() && pair.to < source.words.size()) pairs.push_back(pair);
  }
  source.pairs = pairs;
  source.backoffs.clear();
  source.words.push_back("你");     // repeated
  source.words.push_back("a\xFF");  // invalid UTF-8
  return writeAssociationV1(source);
}

inline std::vector<std::uint8_t> seedAssociationV2() {
  return writeAssociationV2(testing::fixtureAssociationSource());
}

inline std::vector<std::uint8_t> seedReadings() {
  return writeReadings({{"你", {"ni"}}, {"好", {"hao", "hào"}}, {"我", {"wo"}}, {"是", {"shi"}}});
}

inline std::string seedEnglish() {
  return writeEnglishWordList({{"hello", "hello", "n", 5.0},
                               {"iphone", "iPhone", "brand", 4.2},
                               {"mail", "mail", "n", std::nullopt},
                               {"world", "world", "n", 5.1}},
                              "english word list");
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace brevanto::fuzz
