#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unordered_set>
#include <vector>

#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

// The committed data in resources/: its checksum manifest, and the facts the
// engine's behaviour rests on, read through the system's own loaders.

namespace brevanto {
namespace {

namespace fs = std::filesystem;

const fs::path& resources() { return platform::ResourceBundle::core().directory(); }

std::string firstWord(const LexiconStore& store, const std::string& key) {
  const PostingList postings = store.postings(key);
  return postings.empty() ? std::string() : postings[0].word;
}

TEST(ShippedResources, ManifestCoversTheFiveFilesAndMatchesThem) {
  std::ifstream manifest(resources() / "MANIFEST.sha256");
  ASSERT_TRUE(manifest) << "no MANIFEST.sha256 in " << resources();
  std::set<std::string> names;
  std::string line;
  while (std::getline(manifest, line)) {
    ASSERT_GT(line.size(), 66u) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 64u) << line;
    EXPECT_EQ(line.substr(64, 2), "  ") << line;
    names.insert(line.substr(66));
  }
  EXPECT_EQ(names, (std::set<std::string>{"lexicon.bin", "readings.bin", "bigram.bin",
                                          "english_words.tsv", "THIRD-PARTY-NOTICES.txt"}));

  // coreutils' own checker reads the manifest exactly as it was written.
  const std::string command =
      "cd '" + resources().string() + "' && sha256sum --check --strict --quiet MANIFEST.sha256";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a file in " << resources() << " differs from the manifest";
}

TEST(ShippedResources, LexiconIsLargeAndRanksTheCommonWordFirst) {
  const auto store = LexiconStore::loadBundled(FlypyScheme::flypy());
  const auto compact = LexiconStore::loadBundledCompact(FlypyScheme::flypy());
  const platform::SharedBytes bytes = LexiconStore::bundledData();
  const LexiconBlobFormat::Table table =
      LexiconBlobFormat::parse(bytes.span(), FlypyScheme::flypy().schemeId());
  std::unordered_set<std::string> words;
  for (const auto& [key, postings] : table) {
    for (const LexiconPosting& posting : postings) words.insert(posting.word);
  }
  EXPECT_GE(words.size(), 150000u);
  EXPECT_EQ(store->maxSyllables(), 8);

  const std::vector<std::pair<std::string, std::string>> firsts = {
      {"nihc", "你好"}, {"ui", "是"}, {"vsgo", "中国"}, {"bwjk", "北京"}, {"de", "的"},
      {"mdyissyi", "买一送一"}};  // a set phrase beyond libime's dictionary
  for (const auto& [key, word] : firsts) {
    EXPECT_EQ(firstWord(*store, key), word) << key;
    EXPECT_EQ(firstWord(*compact, key), word) << key;
  }
}

TEST(ShippedResources, EveryLexiconWordIsReadableUnderItsKey) {
  const platform::SharedBytes bytes = LexiconStore::bundledData();
  const LexiconBlobFormat::Table table =
      LexiconBlobFormat::parse(bytes.span(), FlypyScheme::flypy().schemeId());
  const PinyinReadingIndex readings = PinyinReadingIndex::loadBundled();
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  std::set<std::string> unreadable;
  for (const auto& [key, postings] : table) {
    for (const LexiconPosting& posting : postings) {
      if (!readings.canRead(posting.word, key, decoder)) unreadable.insert(key + " " + posting.word);
    }
  }
  EXPECT_TRUE(unreadable.empty()) << unreadable.size() << " postings, first " << *unreadable.begin();

  // Most likely reading first, ü spelled as the decoder spells it.
  EXPECT_EQ(readings.readings("的").front(), "de");
  EXPECT_EQ(readings.readings("行").front(), "xing");
  EXPECT_EQ(readings.readings("绿").front(), "lü");
}

TEST(ShippedResources, AssociationModelHasPairsAndSentenceBoundaries) {
  const WordAssociationModel model = WordAssociationModel::loadBundled();
  EXPECT_EQ(model.formatVersion(), 2);
  EXPECT_GE(model.pairCount(), 1500000);
  const auto ma = model.wordID("吗");
  const auto danshi = model.wordID("但是");
  const auto zhonghua = model.wordID("中华");
  const auto renmin = model.wordID("人民");
  ASSERT_TRUE(ma && danshi && zhonghua && renmin);
  // Clauses start with 但是 far more readily than with 吗, and end the other way.
  EXPECT_GT(model.startTransition(*danshi), model.startTransition(*ma) + 1.0);
  EXPECT_GT(model.endTransition(*ma), model.endTransition(*danshi) + 1.0);
  // A set phrase is stored well above its word's backed-off chance after an unrelated word.
  EXPECT_GT(model.transition(*zhonghua, *renmin), model.transition(*ma, *renmin) + 2.0);
  // 没电 keeps what the model's trigram 没 电 了 says, not its row's backoff.
  const auto meidian = model.wordID("没电");
  const auto le = model.wordID("了");
  ASSERT_TRUE(meidian && le);
  EXPECT_GT(model.transition(*meidian, *le), model.transition(*meidian, *renmin) + 2.0);
}

TEST(ShippedResources, EnglishListKeepsCasingAndLeavesChineseKeysToChinese) {
  const EnglishLexicon english = EnglishLexicon::loadBundled();
  EXPECT_GT(english.count(), 20000u);
  EXPECT_LT(english.count(), 21000u);
  EXPECT_EQ(english.canonical("nasa"), "NASA");
  EXPECT_EQ(english.canonical("tv"), "TV");
  EXPECT_EQ(english.canonical("i"), "I");
  EXPECT_EQ(english.canonical("hello"), "hello");
  EXPECT_TRUE(english.logProbability("hello").has_value());
  // like and to are also lexicon keys (立刻, 拖), nine spells ni ne (你呢) and
  // bugs bu gs: listed for casing, no edge, so lower-case keys stay Chinese.
  for (const char* key : {"like", "to", "nine", "bugs"}) {
    EXPECT_TRUE(english.contains(key)) << key;
    EXPECT_FALSE(english.logProbability(key).has_value()) << key;
  }
  // Technology and brand words, with their own casing, for Shift-typed tokens.
  const std::vector<std::pair<std::string, std::string>> brands = {
      {"iphone", "iPhone"}, {"github", "GitHub"}, {"wifi", "WiFi"}, {"ppt", "PPT"},
      {"linux", "Linux"},   {"youtube", "YouTube"}, {"app", "app"}, {"docker", "docker"}};
  for (const auto& [key, display] : brands) {
    EXPECT_EQ(english.canonical(key), display) << key;
    EXPECT_FALSE(english.logProbability(key).has_value()) << key;
  }
}

}  // namespace
}  // namespace brevanto
