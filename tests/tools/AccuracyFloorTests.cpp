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
constexpr double kExactClauseAccuracyFloorPercent = 63.0;
constexpr double kEverydayExactClauseAccuracyFloorPercent = 80.0;

struct Clause {
  std::string text;
  std::string keys;
};

fs::path devSetPath() {
  if (const char* env = std::getenv("BREVANTO_DEVSET"); env != nullptr && *env != '\0') return env;
  return fs::path(__FILE__).parent_path().parent_path() / "data" / "devset.tsv";
}

// Short clauses of chat and daily life, where the English list and the word
// frequencies meet everyday typing rather than a manual's terms.
fs::path everydaySetPath() {
  return fs::path(__FILE__).parent_path().parent_path() / "data" / "everyday.tsv";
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

void expectExactClauseAccuracyAtLeast(const fs::path& devSet, double floorPercent) {
  if (!fs::is_regular_file(devSet)) GTEST_SKIP() << "no dev set at " << devSet;
  const auto& bundle = platform::ResourceBundle::core();
  for (const char* name : {"lexicon", "readings", "bigram"}) {
    if (!bundle.url(name, "bin")) GTEST_SKIP() << "no " << name << ".bin in " << bundle.directory();
  }
  if (!bundle.url("english_words", "tsv")) GTEST_SKIP() << "no english_words.tsv";
  const fs::path converter = converterPath();
  if (converter.empty() || !fs::is_regular_file(converter)) {
    GTEST_SKIP() << "brevanto-convert is not built";
  }

  std::ifstream devIn(devSet);
  std::vector<Clause> clauses;
  std::string keys;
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
    keys += clause.keys + "\n";
    clauses.push_back(std::move(clause));
  }
  ASSERT_FALSE(clauses.empty()) << devSet;

  const brevanto::testing::TempDir dir;
  const fs::path in = dir.write("keys.txt", keys);
  const fs::path out = dir.path() / "sentences.txt";
  const fs::path err = dir.path() / "stderr.txt";
  const std::string command =
      quoted(converter) + " < " + quoted(in) + " > " + quoted(out) + " 2> " + quoted(err);
  const int status = std::system(command.c_str());
  std::ifstream errIn(err);
  std::stringstream errText;
  errText << errIn.rdbuf();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << converter << " failed: " << errText.str();

  std::ifstream outIn(out);
  const std::vector<std::string> sentences = lines(outIn);
  ASSERT_EQ(sentences.size(), clauses.size()) << "one output line per key string";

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

TEST(AccuracyFloor, ExactClauseAccuracyOnTheDevSetStaysAboveTheFloor) {
  expectExactClauseAccuracyAtLeast(devSetPath(), kExactClauseAccuracyFloorPercent);
}

TEST(AccuracyFloor, ExactClauseAccuracyOnTheEverydaySetStaysAboveTheFloor) {
  expectExactClauseAccuracyAtLeast(everydaySetPath(), kEverydayExactClauseAccuracyFloorPercent);
}

}  // namespace
}  // namespace brevanto
