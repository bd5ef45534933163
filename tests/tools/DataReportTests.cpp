/*
 * Checks the data report by calling its entry points directly with string streams in place of the
 * console. Small valid files come from the project's own writers, so the expected counts follow
 * from the literals in the test, while broken ones are cut short or made up. Across the cases,
 * status 0 means a readable file, 1 a file that is missing, broken or unknown, and 2 wrong usage.
 */
#include "tools/data/DataReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/ReadingsWriter.h"
#include "tests/support/TempDir.h"

namespace brevanto::tools {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs in this process, so no built tool is needed and each call gets fresh streams.
ToolRun inspect(const std::filesystem::path& file) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runInspect(file, out, err);
  return {status, out.str(), err.str()};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DataReportInspect, ShowsHeaderAndBothFormsOfEachFormat) {
  testing::TempDir dir;
  // Two keys with one and two words make keyCount=2 and postingCount=3; "nihc" spells two
  // syllables, hence maxSyllables=2.
  const auto lexicon = dir.write("lexicon.bin", writeLexicon({{"nihc", {{"你好", 9.5f}}}, {"ni", {{"你", 8.0f}, {"呢", 6.0f}}}}));
  const auto readings = dir.write("readings.bin", writeReadings({{"你", {"ni"}}, {"好", {"hao"}}}));
  AssociationSource source;
  source.words = {"你好", "世界"};
  // Ids 0 and 1 are the two words. Id 2 lies one past them and has the third backoff, and the
  // report is expected to show sentenceBoundaries=true.
  source.pairs = {{0, 1, 1.5}, {2, 0, -0.5}};
  source.backoffs = {-1.0, -2.0, -3.0};
  const auto bigram = dir.write("bigram.bin", writeAssociationV2(source));
  const auto english = dir.write("english_words.tsv", writeEnglishWordList({{"hello", "hello", "", 5.5}, {"nasa", "NASA", "", 4.0}}));

  // Each expected text may stand anywhere in the output, so these cases fix the figures but
  // neither the order of the lines nor what else is printed.
  const struct {
    std::filesystem::path file;
    std::vector<std::string> expected;
  } cases[] = {
      {lexicon, {"format: lexicon.bin", "header: formatVersion=1 schemeId=1 keyCount=2 postingCount=3",
                 "parsed: keys=2 maxSyllables=2", "mapped: keys=2 maxSyllables=2",
                 "words: postings=3 distinct=3"}},
      {readings, {"format: readings.bin", "header: formatVersion=1 entryCount=2", "parsed: characters=2 readings=2"}},
      {bigram, {"format: bigram.bin", "header: version=2 words=2 pairs=2",
                "default: formatVersion=2 words=2 pairs=2 sentenceBoundaries=true", "in-place: formatVersion=2"}},
      {english, {"format: english_words.tsv", "parsed: words=2", "compact: words=2"}},
  };
  for (const auto& c : cases) {
    const ToolRun run = inspect(c.file);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& line : c.expected) EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
  }
}

TEST(DataReportInspect, ReportsBrokenAndUnknownFiles) {
  testing::TempDir dir;
  auto bytes = writeLexicon({{"nihc", {{"你好", 9.5f}}}});
  bytes.resize(bytes.size() - 2);  // cut inside the last logFreq
  // The name cut.bin says nothing of the format, yet a parse error is expected, so the format has
  // to be recognised from the content that is left.
  const ToolRun truncated = inspect(dir.write("cut.bin", bytes));
  EXPECT_EQ(truncated.status, 1);
  EXPECT_TRUE(contains(truncated.err, "parsed: ERROR")) << truncated.err;
  EXPECT_TRUE(contains(truncated.err, "truncated")) << truncated.err;

  const ToolRun unknown = inspect(dir.write("notes.txt", std::string_view("hello")));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(contains(unknown.err, "unknown format"));

  // Never written, so the path does not exist; only the status is checked here, not the message.
  const ToolRun missing = inspect(dir.path() / "absent.bin");
  EXPECT_EQ(missing.status, 1);
}

TEST(DataReportStatus, BrokenOverrideIsReportedAndFailsTheStatus) {
  testing::TempDir dir;
  // The file sits in a Brevanto folder below the directory that XDG_DATA_HOME names next, which is
  // where the status looks for overrides. Its four bytes are too few for a model, so the error
  // must say truncated.
  const auto overrideFile = dir.write("Brevanto/bigram.bin", std::string_view("BVXP"));
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::ostringstream out;
  std::ostringstream err;
  // One unreadable override is enough to make the whole status 1.
  EXPECT_EQ(runStatus(out, err), 1);
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(contains(err.str(), "bigram.bin: override " + overrideFile.string() + " ERROR ")) << err.str();
  EXPECT_TRUE(contains(err.str(), "truncated")) << err.str();
}

TEST(DataReportLookup, RejectsUnknownVerbs) {
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{"colour", "x"};
  // An unknown verb is a usage error, so it gives 2 and the usage text rather than the 1 of a
  // failed file.
  EXPECT_EQ(runLookup(args, out, err), 2);
  EXPECT_TRUE(contains(err.str(), "usage:"));
}

}  // namespace
}  // namespace brevanto::tools
