/*
 * Runs the lexicon status report against override folders prepared on disk and matches its printed
 * lines with regular expressions. ScratchDataHome redirects XDG_DATA_HOME to a temporary
 * directory, a case then fills the override folder beneath it, and the code under test has to find
 * those files through the environment. Usable files are expected on the first stream, broken
 * overrides on the second, together with exit status 1. The environment is shared by the whole
 * process, so the scratch home has to exist before anything is resolved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/environment/LexiconOverride.h"
#include "app/environment/LexiconStatusReport.h"
#include "platform/ResourceBundle.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// XDG_DATA_HOME points into a scratch folder while it lives.
class ScratchDataHome {
 public:
  ScratchDataHome() {
    // Copied before setenv, which may invalidate the pointer getenv returned. An unset variable
    // stays nullopt, distinct from one set to an empty string.
    if (const char* value = std::getenv("XDG_DATA_HOME")) saved_ = value;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  // The body runs before dir_ is destroyed, so the variable stops naming the folder before the
  // folder goes.
  ~ScratchDataHome() {
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  ScratchDataHome(const ScratchDataHome&) = delete;
  ScratchDataHome& operator=(const ScratchDataHome&) = delete;

  std::filesystem::path overrideFolder() const { return dir_.path() / "Brevanto"; }

 private:
  testing::TempDir dir_;
  std::optional<std::string> saved_;
};

// A final newline adds no empty entry: "a\nb\n" gives two lines and empty text gives none, which
// is what the cases without errors expect.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

void copyShipped(const std::string& stem, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(platform::ResourceBundle::core().require(stem, "bin"), to);
}

void writeBytes(const std::filesystem::path& to, const std::string& bytes) {
  std::filesystem::create_directories(to.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // code under test opens the file.
  std::ofstream(to, std::ios::binary) << bytes;
}

TEST(LexiconStatusReport, ReportsEachFileFromWhereItCame) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> prepare;
    // One pattern per line; "@" stands for the override folder.
    std::vector<std::string> out;
    std::vector<std::string> err;
    int status;
  };
  // Demands a size that does not start with 0 and a time with exactly one decimal, as in " ok 1234
  // B 0.7 ms".
  const std::string ok = R"( ok [1-9][0-9]* B [0-9]+\.[0-9] ms)";
  const std::vector<Case> cases = {
      {"no override folder", [](const std::filesystem::path&) {},
       {"lexicon\\.bin: bundled" + ok, "readings\\.bin: bundled" + ok, "bigram\\.bin: bundled" + ok}, {}, 0},
      {"readings overridden", [](const std::filesystem::path& folder) { copyShipped("readings", folder / "readings.bin"); },
       {"lexicon\\.bin: bundled" + ok, "readings\\.bin: override @/readings\\.bin" + ok, "bigram\\.bin: bundled" + ok},
       {}, 0},
      {"empty bigram override", [](const std::filesystem::path& folder) { writeBytes(folder / "bigram.bin", ""); },
       {"lexicon\\.bin: bundled" + ok, "readings\\.bin: bundled" + ok},
       {"bigram\\.bin: override @/bigram\\.bin ERROR .+"}, 1},
      {"truncated readings override",
       [](const std::filesystem::path& folder) { writeBytes(folder / "readings.bin", "BRV"); },
       {"lexicon\\.bin: bundled" + ok, "bigram\\.bin: bundled" + ok},
       {"readings\\.bin: override @/readings\\.bin ERROR .+"}, 1},
      {"a folder named lexicon.bin",
       [](const std::filesystem::path& folder) { std::filesystem::create_directories(folder / "lexicon.bin"); },
       {"readings\\.bin: bundled" + ok, "bigram\\.bin: bundled" + ok},
       {"lexicon\\.bin: override @/lexicon\\.bin ERROR .+"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so an override written by one row cannot show up in the next.
    const ScratchDataHome home;
    c.prepare(home.overrideFolder());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runLexiconStatusReport(out, err), c.status);
    // ASSERT_EQ returns from this lambda alone, so the error stream is still checked after the
    // output has the wrong number of lines.
    const auto check = [&home](const std::vector<std::string>& patterns, const std::string& text) {
      const std::vector<std::string> got = lines(text);
      ASSERT_EQ(got.size(), patterns.size()) << text;
      for (std::size_t i = 0; i < got.size(); ++i) {
        std::string pattern = patterns[i];
        if (const auto at = pattern.find('@'); at != std::string::npos) {
          // The folder is a literal path inside a pattern, so its special characters are escaped:
          // "/tmp/a.b" becomes "/tmp/a\.b". Just the first "@" is replaced, and no pattern has
          // two.
          pattern.replace(at, 1, std::regex_replace(home.overrideFolder().string(),
                                                    std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
        }
        EXPECT_TRUE(std::regex_match(got[i], std::regex(pattern))) << got[i] << "\n  !~ " << pattern;
      }
    };
    check(c.out, out.str());
    check(c.err, err.str());
  }
}

TEST(LexiconOverride, ResolvesAfreshAndSummarizesTheSources) {
  const ScratchDataHome home;
  using LexiconOverride::FileKind;
  EXPECT_TRUE(LexiconOverride::resolveDefault(FileKind::readings).isBundled());
  // One byte is enough: the file's presence makes it the source. The same process already resolved
  // this kind as bundled, so a cached answer would fail here.
  writeBytes(home.overrideFolder() / "readings.bin", "x");
  const LexiconOverride::Source readings = LexiconOverride::resolveDefault(FileKind::readings);
  ASSERT_FALSE(readings.isBundled());
  EXPECT_EQ(*readings.overridePath, home.overrideFolder() / "readings.bin");
  EXPECT_TRUE(LexiconOverride::resolveDefault(FileKind::bigram).isBundled());

  // A default Source has no override path and counts as bundled.
  EXPECT_EQ(LexiconOverride::summarizeSources({}, {}, {}), "lexicon.bin 内置 · readings.bin 内置 · bigram.bin 内置");
  EXPECT_EQ(LexiconOverride::summarizeSources({}, readings, {}),
            "lexicon.bin 内置 · readings.bin 覆盖 (" + readings.overridePath->string() + ") · bigram.bin 内置");

  EXPECT_EQ(LexiconOverride::fileKindNamed("bigram.bin"), FileKind::bigram);
  EXPECT_EQ(LexiconOverride::fileKindNamed("Bigram.bin"), std::nullopt);
}

}  // namespace
}  // namespace brevanto
