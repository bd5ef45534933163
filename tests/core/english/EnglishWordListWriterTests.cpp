/*
 * Tests the writer of the word list against its exact output and against the loader in both forms.
 * Rows go in unsorted and come out as sorted, tab-separated lines, and input that could not be
 * read back unchanged must be refused with std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/english/EnglishWordListWriter.h"
#include "tests/core/english/EnglishLoad.h"

namespace brevanto {
namespace {

using testing::EnglishForm;
using testing::loadEnglish;

// Out of order on purpose. The rows cover an empty note, a missing Zipf, a key outside ASCII, and
// a Zipf that rounds to zero.
std::vector<EnglishWordRow> sampleRows() {
  return {
      {"zeta", "Zeta", "", 2.0},
      {"beta", "Beta", "greek", 5.0},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", "", 3.14159},
      {"alpha", "ALPHA", "", std::nullopt},
      {"tiny", "tiny", "n", 0.00004},
  };
}

// Sorted by unsigned bytes ("été" after "zeta"), four decimals, LF ends.
TEST(EnglishWordListWriterTest, WritesSortedLinesWithFixedZipf) {
  // A blank header line becomes a bare "#". Without a Zipf the line ends after the note's tab,
  // because the loader rejects an empty fourth field.
  EXPECT_EQ(writeEnglishWordList(sampleRows(), "english words\n\nv2"),
            "# english words\n"
            "#\n"
            "# v2\n"
            "alpha\tALPHA\t\n"
            "beta\tBeta\tgreek\t5.0000\n"
            "tiny\ttiny\tn\t0.0000\n"
            "zeta\tZeta\t\t2.0000\n"
            "\xC3\xA9t\xC3\xA9\t\xC3\x89t\xC3\xA9\t\t3.1416\n");
}

TEST(EnglishWordListWriterTest, OutputLoadsIdenticallyInBothForms) {
  const std::string text = writeEnglishWordList(sampleRows(), "header");
  const auto parsed = loadEnglish(text, EnglishForm::tsv);
  const auto compact = loadEnglish(text, EnglishForm::compact);
  ASSERT_TRUE(compact.isCompact());
  EXPECT_EQ(parsed.count(), 5u);
  EXPECT_EQ(compact.count(), 5u);
  for (const auto& row : sampleRows()) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(parsed.canonical(row.key), row.display);
    EXPECT_EQ(compact.canonical(row.key), row.display);
    EXPECT_EQ(parsed.logProbability(row.key), compact.logProbability(row.key));
    // The tiny row is written as 0.0000 and must still count as having a frequency.
    EXPECT_EQ(parsed.logProbability(row.key).has_value(), row.zipf.has_value());
  }
  // The file holds the rounded 3.1416, so the expected value starts from that and not from
  // 3.14159.
  EXPECT_DOUBLE_EQ(*parsed.logProbability("\xC3\xA9t\xC3\xA9"),
                   EnglishLexicon::ln10 * (3.1416 - 9));
}

TEST(EnglishWordListWriterTest, RejectsRowsThatWouldNotReadBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case breaks one rule. A tab would shift the fields, a line break would split the row, and
  // a key starting with "#" would be skipped as a comment.
  const std::vector<std::pair<std::string, std::vector<EnglishWordRow>>> cases = {
      {"duplicate key", {{"a", "A", "", 1.0}, {"a", "B", "", std::nullopt}}},
      {"empty key", {{"", "A", "", 1.0}}},
      {"empty display", {{"a", "", "", 1.0}}},
      {"key over 255 bytes", {{std::string(256, 'a'), "A", "", 1.0}}},
      {"display over 255 bytes", {{"a", std::string(256, 'A'), "", 1.0}}},
      {"tab in display", {{"a", "A\tB", "", 1.0}}},
      {"LF in note", {{"a", "A", "x\ny", 1.0}}},
      {"CR in key", {{"a\r", "A", "", 1.0}}},
      {"comment key", {{"#a", "A", "", 1.0}}},
      {"invalid UTF-8", {{"a", "A\xFF", "", 1.0}}},
      {"NaN Zipf", {{"a", "A", "", nan}}},
      {"infinite Zipf", {{"a", "A", "", -inf}}},
  };
  for (const auto& [name, rows] : cases) {
    EXPECT_THROW((void)writeEnglishWordList(rows), std::invalid_argument) << name;
  }
  // The header is checked even when there are no rows.
  EXPECT_THROW((void)writeEnglishWordList({}, "a\r\nb"), std::invalid_argument);
  // 255 bytes is the longest key allowed, and an empty header writes no comment line.
  EXPECT_EQ(writeEnglishWordList({{std::string(255, 'a'), "A", "", std::nullopt}}),
            std::string(255, 'a') + "\tA\t\n");
}

}  // namespace
}  // namespace brevanto
