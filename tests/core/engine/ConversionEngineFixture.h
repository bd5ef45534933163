#pragma once

// Small hand-made data for the conversion engine's tests: a lexicon keyed by
// Xiaohe codes, a version 2 association model whose values are multiples of
// 1/256 (stored exactly) and a short English list.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/LatticeConfig.h"
#include "core/english/EnglishLexicon.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"

namespace brevanto::testing {

// ni 你 泥 | hc 好 号 | nihc 你好 | wo 我 | xi 昔 西 (a rarer one first) |
// xm 先 | xb 新 (ties 先) | ma 吗 妈 (tied) | ui 是 | he 和
inline std::vector<LexiconWriterKey> fixtureKeys() {
  return {
      {"ni", {{"你", 5.0f}, {"泥", 3.0f}, {"尼", 3.0f}}},
      {"hc", {{"好", 5.0f}, {"号", 3.0f}}},
      {"nihc", {{"你好", 6.0f}, {"泥号", 1.0f}}},
      {"wo", {{"我", 6.0f}}},
      {"xi", {{"昔", 1.0f}, {"西", 3.0f}}},
      {"xm", {{"先", 3.5f}}},
      {"xb", {{"新", 3.5f}}},
      {"ma", {{"吗", 3.0f}, {"妈", 3.0f}}},
      {"ui", {{"是", 5.0f}}},
      {"he", {{"和", 4.0f}}},
  };
}

inline std::shared_ptr<const LexiconStore> lexiconOf(const std::vector<LexiconWriterKey>& keys) {
  return std::make_shared<const LexiconStore>(platform::SharedBytes::fromVector(writeLexicon(keys)),
                                              FlypyScheme::flypy());
}

// Words 0 你 1 好 2 你好 3 我 4 泥 5 是; row 6 starts a sentence, 7 ends one.
inline AssociationSource fixtureAssociationSource() {
  AssociationSource source;
  source.words = {"你", "好", "你好", "我", "泥", "是"};
  source.pairs = {
      {2, 3, 1.0},   // 你好 → 我
      {0, 1, 0.5},   // 你 → 好
      {3, 5, 0.75},  // 我 → 是
      {6, 2, 0.5},   // start → 你好
      {6, 3, 0.25},  // start → 我
      {2, 7, 0.25},  // 你好 → end
      {3, 7, -0.5},  // 我 → end
      {5, 4, 2.0},   // 是 → 泥
  };
  source.backoffs = {-1.0, -1.0, -0.5, -1.0, -2.0, -1.5, -3.0};
  source.tokenTotal = 1000;
  return source;
}

inline WordAssociationModel associationOf(const AssociationSource& source) {
  return WordAssociationModel(platform::SharedBytes::fromVector(writeAssociationV2(source)));
}

inline EnglishLexicon englishOf(std::string_view tsv) {
  return EnglishLexicon::fromTsv(tsv);
}

inline ConversionEngine fixtureEngine(
    LatticeConfig config = LatticeConfig(), EnglishLexicon english = EnglishLexicon::empty(),
    std::vector<LexiconWriterKey> keys = fixtureKeys(),
    WordAssociationModel association = associationOf(fixtureAssociationSource())) {
  return ConversionEngine(lexiconOf(keys), FlypyScheme::flypy(), std::move(association),
                          std::move(config), std::move(english));
}

inline UserBoostOverlay overlayOf(UserBoostOverlay::BoostTable table) {
  return UserBoostOverlay(std::move(table));
}

// The shipped data, when the data generator has produced it.
inline bool haveShippedData() {
  const auto& bundle = platform::ResourceBundle::core();
  return bundle.url("lexicon", "bin") && bundle.url("bigram", "bin") &&
         bundle.url("english_words", "tsv");
}

}  // namespace brevanto::testing
