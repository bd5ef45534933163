#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/ResourceBundle.h"
#include "tests/support/TempDir.h"

// brevanto-convert over the dev set: a drop in exact-clause accuracy below the
// floor means a change to the engine or the data made conversion worse.
// tools/accuracy/accuracy.py gives the full figures.

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// Percent of clauses converted exactly, per check set. Set a little below the
// measured figure whenever the engine or the data improve.
constexpr double kExactClauseAccuracyFloorPercent = 65.5;
constexpr double kEverydayExactClauseAccuracyFloorPercent = 89.0;
constexpr double kDailyExactClauseAccuracyFloorPercent = 83.5;

struct Clause {
  std::string text;
  std::string keys;
};

// tests/data of the source tree. __FILE__ alone is relative to the build
// folder under Ninja, so the build names the folder.
fs::path testDataDirectory() {
#ifdef BREVANTO_TEST_DATA_DIR
  return BREVANTO_TEST_DATA_DIR;
#else
  return fs::path(__FILE__).parent_path().parent_path() / "data";
#endif
}

fs::path devSetPath() {
  if (const char* env = std::getenv("BREVANTO_DEVSET"); env != nullptr && *env != '\0') return env;
  return testDataDirectory() / "devset.tsv";
}

// Short clauses of chat and daily life (everyday.tsv; daily.tsv, with mail,
// notes, plans and shopping), where the word frequencies and associations meet
// everyday typing rather than a manual's terms.
fs::path checkSetPath(const char* name) {
  return testDataDirectory() / name;
}

// $BREVANTO_CONVERT, else the one the build defines, else the first
// brevanto-convert under this build tree's tools folder.
fs::path converterPath() {
  if (const char* env = std::getenv("BREVANTO_CONVERT"); env != nullptr && *env != '\0') return env;
#ifdef BREVANTO_CONVERT_PATH
  return BREVANTO_CONVERT_PATH;
#else
  const fs::path exeDir = platform::executableDirectory();
  if (exeDir.empty()) return {};
  const fs::path tools = exeDir.parent_path() / "tools";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "brevanto-convert" && it->is_regular_file(ec)) return it->path();
  }
  return {};
#endif
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> lines(std::istream& in) {
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

// The shipped data and a built brevanto-convert, else a skip with the reason.
std::string missingConverterOrData() {
  const auto& bundle = platform::ResourceBundle::core();
  for (const char* name : {"lexicon", "readings", "bigram"}) {
    if (!bundle.url(name, "bin")) {
      return std::string("no ") + name + ".bin in " + bundle.directory().string();
    }
  }
  if (!bundle.url("english_words", "tsv")) return "no english_words.tsv";
  const fs::path converter = converterPath();
  if (converter.empty() || !fs::is_regular_file(converter)) return "brevanto-convert is not built";
  return {};
}

// brevanto-convert's sentence for each key string, in order.
std::vector<std::string> convertAll(const std::vector<std::string>& keyStrings) {
  std::string keys;
  for (const std::string& k : keyStrings) keys += k + "\n";
  const brevanto::testing::TempDir dir;
  const fs::path in = dir.write("keys.txt", keys);
  const fs::path out = dir.path() / "sentences.txt";
  const fs::path err = dir.path() / "stderr.txt";
  const fs::path converter = converterPath();
  const std::string command =
      quoted(converter) + " < " + quoted(in) + " > " + quoted(out) + " 2> " + quoted(err);
  const int status = std::system(command.c_str());
  std::ifstream errIn(err);
  std::stringstream errText;
  errText << errIn.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << converter << " failed: " << errText.str();
  std::ifstream outIn(out);
  std::vector<std::string> sentences = lines(outIn);
  EXPECT_EQ(sentences.size(), keyStrings.size()) << "one output line per key string";
  sentences.resize(keyStrings.size());
  return sentences;
}

void expectExactClauseAccuracyAtLeast(const fs::path& devSet, double floorPercent) {
  if (!fs::is_regular_file(devSet)) GTEST_SKIP() << "no dev set at " << devSet;
  if (const std::string missing = missingConverterOrData(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }

  std::ifstream devIn(devSet);
  std::vector<Clause> clauses;
  std::vector<std::string> keys;
  int lineNumber = 0;
  for (const std::string& line : lines(devIn)) {
    ++lineNumber;
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << devSet << ":" << lineNumber << ": no keys column";
    const auto end = line.find('\t', tab + 1);
    const auto keysLength = end == std::string::npos ? end : end - tab - 1;
    Clause clause{line.substr(0, tab), line.substr(tab + 1, keysLength)};
    ASSERT_FALSE(clause.text.empty() || clause.keys.empty()) << devSet << ":" << lineNumber;
    keys.push_back(clause.keys);
    clauses.push_back(std::move(clause));
  }
  ASSERT_FALSE(clauses.empty()) << devSet;
  const std::vector<std::string> sentences = convertAll(keys);

  std::size_t exact = 0;
  std::string firstWrong;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (sentences[i] == clauses[i].text) {
      ++exact;
    } else if (firstWrong.size() < 600) {
      firstWrong +=
          "\n  " + clauses[i].keys + ": " + sentences[i] + " (expected " + clauses[i].text + ")";
    }
  }
  const double percent = 100.0 * static_cast<double>(exact) / static_cast<double>(clauses.size());
  EXPECT_GE(percent, floorPercent)
      << devSet << ": " << exact << " of " << clauses.size() << " clauses exact; first wrong:"
      << firstWrong;
  ::testing::Test::RecordProperty("exact_clause_percent_" + devSet.stem().string(),
                                  std::to_string(percent));
}

void expectEachConvertsRight(const std::vector<Clause>& cases) {
  std::vector<std::string> keys;
  for (const Clause& c : cases) keys.push_back(c.keys);
  const std::vector<std::string> sentences = convertAll(keys);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sentences[i], cases[i].text) << cases[i].keys;
  }
}

TEST(AccuracyFloor, ExactClauseAccuracyOnTheDevSetStaysAboveTheFloor) {
  expectExactClauseAccuracyAtLeast(devSetPath(), kExactClauseAccuracyFloorPercent);
}

TEST(AccuracyFloor, ExactClauseAccuracyOnTheEverydaySetsStaysAboveTheFloor) {
  expectExactClauseAccuracyAtLeast(checkSetPath("everyday.tsv"),
                                   kEverydayExactClauseAccuracyFloorPercent);
  expectExactClauseAccuracyAtLeast(checkSetPath("daily.tsv"), kDailyExactClauseAccuracyFloorPercent);
}

// Everyday clauses a bigram reading of the model got wrong: a character
// chosen against its neighbours (没点了, 太没了), a measure word or split verb
// (帮各忙), a set phrase the dictionary lacks (买一送一), two characters only
// the word around them decides (一束花, 一棵大树, 那部剧). They need what the
// model's trigrams say about a word's parts, the phrase list, and the pairs of
// characters the trigrams hold together.
TEST(AccuracyFloor, EverydayClausesThatNeedMoreThanTheWordBeforeConvertRight) {
  if (const std::string missing = missingConverterOrData(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::vector<Clause> cases = {
      {"我手机快没电了", "wouzjikkmwdmle"},   {"这里的风景太美了", "velidefgjktdmwle"},
      {"这么晚了还没睡呢", "vemewjlehdmwuvne"}, {"你什么时候回来", "niufmeuihzhvld"},
      {"但是少了一件", "djuiucleyijm"},       {"你能来帮个忙吗", "ningldbhgemhma"},
      {"买一送一", "mdyissyi"},               {"他送了我一束花", "tasslewoyiuuhx"},
      {"我们家门口有一棵大树", "womfjxmfkzyzyikedauu"}, {"你能帮我个忙吗", "ningbhwogemhma"},
      {"那部剧好看吗", "nabujuhckjma"},
  };
  expectEachConvertsRight(cases);
}

// Everyday words whose homophone news text counts higher (瑕疵 for 下次, 褶皱
// for 这周, 美食 for 没事, 陆上 for 路上, 实际 for 是几): the word counts mixed
// with those of typed text put them first.
TEST(AccuracyFloor, EverydayWordsComeBeforeTheHomophonesNewsTextFavours) {
  if (const std::string missing = missingConverterOrData(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const std::vector<Clause> cases = {
      {"下次带你去尝尝", "xxciddniquihih"}, {"这周的报告我还没写完", "vevzdebcgcwohdmwxpwj"},
      {"没事的", "mwuide"},                 {"路上注意安全", "luuhvuyianqr"},
      {"地铁末班车是几点", "ditpmobjieuijidm"},
  };
  expectEachConvertsRight(cases);
}

}  // namespace
}  // namespace brevanto
