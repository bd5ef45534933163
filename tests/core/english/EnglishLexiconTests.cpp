/*
 * Holds word lists to the same answers whether they are parsed from text or served in place by the
 * compact scan. A table of small files is loaded in both forms through loadEnglish; each file must
 * either fail at an exact line or answer lookups by key, prefix and byte span as listed. Separate
 * tests cover empty lexicons, tables built from maps, the field limit of the compact scan, the
 * encoding errors of its fallback, and the bundled list.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/english/EnglishLexicon.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "tests/core/english/EnglishLoad.h"

namespace brevanto {
namespace {

using testing::EnglishForm;
using testing::loadEnglish;

// Natural log probabilities, ln 10 * (Zipf - 9): a Zipf of 5 gives 2.302585 * -4 = -9.210340. The
// value for 0 leaves that line: -13.815511 is ln 10 * -6, what a Zipf of 3 would give, and the
// table expects it for 0 and -2 alike. A Zipf of 1 still gets its own, lower value. They are
// compared with ==, so every digit counts.
constexpr double zipf0 = -13.815510557964275;
constexpr double zipf1 = -18.420680743952367;
constexpr double zipf5 = -9.210340371976184;
constexpr double zipf7 = -4.605170185988092;

// A key and what every lookup must say about it: no display form means not
// listed; no log probability means listed without a frequency (or not at
// all), so neither edge lookup finds it.
struct Probe {
  std::string key;
  std::optional<std::string> canonical;
  std::optional<double> logProbability;
};

// A lookup of the bytes [start, end) inside a longer buffer. No canonical means no edge, which
// also covers a listed word without a frequency.
struct SpanProbe {
  std::string buffer;
  std::size_t start;
  std::size_t end;
  std::optional<std::string> canonical;
};

// A prefix counts as found when some key starts with it or equals it, so the empty prefix is found
// as soon as one word is listed.
struct PrefixProbe {
  std::string prefix;
  bool expected;
};

struct LoadCase {
  std::string name;
  std::string text;
  // When set, loading must throw for this line, counted from 1 with comments and blank lines
  // included.
  std::optional<std::int64_t> malformedLine;
  // Distinct keys, so a repeated key counts once.
  std::size_t count = 0;
  // Whether the compact scan serves the file in place rather than falling
  // back to parsing the text.
  bool scanKeeps = true;
  std::vector<Probe> probes;
  std::vector<PrefixProbe> prefixes;
  std::vector<SpanProbe> spans;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The zero count and true scanKeeps are fillers: the test returns before reading them when a
// malformed line is set.
LoadCase malformed(std::string name, std::string text, std::int64_t line) {
  return {std::move(name), std::move(text), line, 0, true, {}, {}, {}};
}

// Tabs split a line into key, display form, a third field that no lookup here reports, and a Zipf
// value. Two fields suffice, but a fourth that is present must be a finite number with no spaces
// around it. One CR before LF belongs to the line end and other CRs are data, so "B\r\r\n"
// displays as "B\r" while "5\r\r\n" is no number. A repeated key takes the later display form and
// keeps the earlier Zipf unless the later line brings its own.
std::vector<LoadCase> loadCases() {
  return {
      {"Empty", "", {}, 0, true, {{"a", {}, {}}}, {{"", false}, {"a", false}}, {{"a", 0, 1, {}}}},
      {"CommentsOnly", "# one\n# two\n\n", {}, 0, true, {{"one", {}, {}}}, {{"", false}}, {}},
      {"NoFrequency",
       "apple\tApple",
       {},
       1,
       true,
       {{"apple", "Apple", {}}},
       {{"", true}, {"app", true}},
       {{"apple", 0, 5, {}}}},
      {"ThreeFieldsNoFrequency",
       "apple\tApple\tx\n",
       {},
       1,
       true,
       {{"apple", "Apple", {}}},
       {},
       {}},
      {"ZipfZero", "apple\tApple\tx\t0", {}, 1, true, {{"apple", "Apple", zipf0}}, {}, {}},
      {"ZipfNegative", "apple\tApple\tx\t-2", {}, 1, true, {{"apple", "Apple", zipf0}}, {}, {}},
      {"ZipfOne", "apple\tApple\tx\t1", {}, 1, true, {{"apple", "Apple", zipf1}}, {}, {}},
      {"ZipfSeven", "apple\tApple\tx\t7", {}, 1, true, {{"apple", "Apple", zipf7}}, {}, {}},
      {"FifthFieldIgnored",
       "apple\tApple\tx\t5\textra",
       {},
       1,
       true,
       {{"apple", "Apple", zipf5}},
       {},
       {}},
      malformed("EmptyZipfField", "apple\tApple\t\t", 1),
      malformed("OneField", "apple", 1),
      malformed("EmptyDisplay", "apple\t\tx\t5", 1),
      malformed("EmptyKey", "\tApple\tx\t5", 1),
      malformed("TrailingSpace", "apple\tApple\tx\t5 ", 1),
      malformed("LeadingSpace", "apple\tApple\tx\t 5", 1),
      malformed("NotANumber", "apple\tApple\tx\tfive", 1),
      malformed("NaN", "a\tA\tx\t1\nb\tB\tx\tnan\n", 2),
      malformed("NaNUpper", "a\tA\tx\t1\nb\tB\tx\tNAN\n", 2),
      malformed("Inf", "a\tA\tx\t1\nb\tB\tx\tinf\n", 2),
      malformed("MinusInfinity", "a\tA\tx\t1\nb\tB\tx\t-Infinity\n", 2),
      malformed("Overflow", "a\tA\tx\t1\nb\tB\tx\t1e999\n", 2),
      malformed("LineNumberCountsSkippedLines", "# a\n# b\n\nnotab\n", 4),
      // Nothing of the lines before the bad one survives.
      malformed("ErrorAfterValidLines", "a\tA\tx\t1\nb\tB\tx\t2\nc\tC\tx\tz\nd\tD\n", 3),
      {"DuplicateKeepsEarlierZipf",
       "apple\tApple\tx\t5\napple\tAPPLE\n",
       {},
       1,
       false,
       {{"apple", "APPLE", zipf5}},
       {},
       {}},
      {"DuplicateReplacesZipf",
       "apple\tApple\tx\t5\napple\tAPPLE\tx\t7\n",
       {},
       1,
       false,
       {{"apple", "APPLE", zipf7}},
       {},
       {}},
      {"UpperCaseKeyNeverFound",
       "Apple\tApple\tx\t5",
       {},
       1,
       true,
       {{"apple", {}, {}}},
       {{"App", true}, {"app", false}},
       {{"apple", 0, 5, {}}}},
      {"Prefixes",
       "apple\tApple\tx\t5\napply\tApply\n",
       {},
       2,
       true,
       {{"apple", "Apple", zipf5}, {"apply", "Apply", {}}, {"appl", {}, {}}},
       {{"appl", true},
        {"apple", true},
        {"apply", true},
        {"applz", false},
        {"App", false},
        {"applex", false},
        {"b", false},
        {"", true}},
       {}},
      {"SpanLookup",
       "appl\tAPPL\napple\tApple\tx\t5\n",
       {},
       2,
       true,
       {},
       {},
       {{"xapplex", 1, 6, "Apple"},
        {"xapplex", 1, 5, {}},
        {"xapplex", 0, 0, {}},
        {"xapplex", 7, 7, {}},
        {"xapplex", 3, 2, {}},
        {"xapplex", 1, 8, {}},
        {"apple", 0, 5, "Apple"}}},
      {"SpanLookupShorterWord",
       "appl\tAppl\tx\t4\napple\tApple\tx\t5\n",
       {},
       2,
       true,
       {},
       {},
       {{"xapplex", 1, 5, "Appl"}, {"xapplex", 1, 6, "Apple"}, {"xapplex", 2, 6, {}}}},
      {"CrLfLinesReadAsLf",
       "# header\r\napple\tApple\tx\t5\r\nbanana\tBanana\r\ncherry\tCherry\tx\r\n",
       {},
       3,
       true,
       {{"apple", "Apple", zipf5}, {"banana", "Banana", {}}, {"cherry", "Cherry", {}}},
       {{"#", false}},
       {}},
      {"LoneCrStaysData",
       "apple\tAp\rple\tx\t5\nb\tB\r\r\n",
       {},
       2,
       true,
       {{"apple", "Ap\rple", zipf5}, {"b", "B\r", {}}},
       {},
       {}},
      malformed("SecondCrBeforeLfStaysInZipf", "apple\tApple\tx\t5\r\r\n", 1),
      malformed("CrAtEndWithoutLfStaysInZipf", "apple\tApple\tx\t5\r", 1),
      {"OutOfOrderKeysFallBackToParse",
       "apple\tApple\tx\t5\napp\tApp\tx\t7\n",
       {},
       2,
       false,
       {{"apple", "Apple", zipf5}, {"app", "App", zipf7}},
       {{"app", true}, {"appl", true}},
       {{"apple", 0, 3, "App"}}},
      {"InvalidUtf8DisplayRepaired",
       "caf\tCaf\xC3\tx\t5\n",
       {},
       1,
       true,
       {{"caf", "Caf\xEF\xBF\xBD", zipf5}},
       {},
       {}},
  };
}

class EnglishLoadTest : public ::testing::TestWithParam<std::tuple<LoadCase, EnglishForm>> {};

TEST_P(EnglishLoadTest, AnswersEveryLookup) {
  const auto& [c, form] = GetParam();
  if (c.malformedLine) {
    try {
      (void)loadEnglish(c.text, form);
      // FAIL also returns from the test, so a load that wrongly succeeds never reaches the plain
      // return below.
      FAIL() << "expected malformedLine " << *c.malformedLine;
    } catch (const EnglishLexicon::LoadError& error) {
      EXPECT_EQ(error, EnglishLexicon::LoadError::malformedLine(*c.malformedLine));
      // The message carries the bare file name in both forms, although the compact form is given
      // the path of a temporary file.
      EXPECT_EQ(std::string(error.what()),
                "english_words.tsv: malformed line " + std::to_string(*c.malformedLine));
    }
    return;
  }

  const EnglishLexicon lexicon = loadEnglish(c.text, form);
  EXPECT_EQ(lexicon.count(), c.count);
  // A repeated key, or keys out of byte order such as apple before app, make the compact load fall
  // back to parsing. The lookups below must hold all the same; only isCompact tells the
  // difference.
  EXPECT_EQ(lexicon.isCompact(), form == EnglishForm::compact && c.scanKeeps);

  for (const Probe& probe : c.probes) {
    SCOPED_TRACE("key " + probe.key);
    EXPECT_EQ(lexicon.contains(probe.key), probe.canonical.has_value());
    EXPECT_EQ(lexicon.canonical(probe.key), probe.canonical);
    EXPECT_EQ(lexicon.logProbability(probe.key), probe.logProbability);
    std::optional<EnglishEdge> expected;
    // Reads the display form unchecked, so a probe with a log probability must also have a
    // canonical form.
    if (probe.logProbability) expected = EnglishEdge{*probe.canonical, *probe.logProbability};
    EXPECT_EQ(lexicon.edge(probe.key), expected);
    // The span overload over the whole key must agree with the plain lookup.
    EXPECT_EQ(lexicon.edge(std::string_view(probe.key), 0, probe.key.size()), expected);
  }
  for (const PrefixProbe& probe : c.prefixes) {
    EXPECT_EQ(lexicon.hasWord(probe.prefix), probe.expected) << "prefix '" << probe.prefix << "'";
  }
  // In SpanLookup, [1, 6) of "xapplex" is apple and is found, while [1, 5) is appl, listed but
  // without a frequency. Empty, reversed and overlong ranges, such as [1, 8) in 7 bytes, must give
  // no edge rather than read out of bounds.
  for (const SpanProbe& probe : c.spans) {
    const auto found = lexicon.edge(std::string_view(probe.buffer), probe.start, probe.end);
    std::optional<std::string> canonical;
    if (found) canonical = std::string(found->canonical);
    EXPECT_EQ(canonical, probe.canonical)
        << probe.buffer << " [" << probe.start << ", " << probe.end << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, EnglishLoadTest,
                         ::testing::Combine(::testing::ValuesIn(loadCases()),
                                            ::testing::Values(EnglishForm::tsv,
                                                              EnglishForm::compact)),
                         [](const auto& param) {
                           // Yields names such as ZipfOne_compact. GoogleTest needs them unique
                           // and free of spaces and punctuation, so case names must be too.
                           return std::get<0>(param.param).name + "_" +
                                  testing::formName(std::get<1>(param.param));
                         });

TEST(EnglishLexiconTest, EmptyLexiconAnswersNothing) {
  for (const EnglishLexicon& lexicon : {EnglishLexicon::empty(), EnglishLexicon()}) {
    EXPECT_EQ(lexicon.count(), 0u);
    EXPECT_FALSE(lexicon.hasWord(""));
    EXPECT_FALSE(lexicon.contains("a"));
    EXPECT_EQ(lexicon.edge(std::string_view("a"), 0, 1), std::nullopt);
  }
}

// Keys handed over in hash order must come out sorted by bytes, or the
// binary searches miss words.
TEST(EnglishLexiconTest, BuildsSortedTablesFromMaps) {
  EnglishLexicon::Entries entries;
  EnglishLexicon::ZipfMap zipf;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    // 7919 shares no factor with 1000, so the 300 remainders all differ and count() can be
    // compared with keys.size(). They also arrive out of order: w0, w919, w838, w757.
    std::string key = "w" + std::to_string(i * 7919 % 1000);
    if (i % 3 == 0) key += "\xC3\xA9";  // bytes above 0x7F sort after ASCII
    keys.push_back(key);
    entries.emplace(key, "D" + key);
    if (i % 2 == 0) zipf.emplace(key, 4.0);
  }
  zipf.emplace("orphan", 5.0);  // a Zipf value without a display form is dropped
  const EnglishLexicon lexicon(entries, zipf);

  EXPECT_EQ(lexicon.count(), keys.size());
  EXPECT_FALSE(lexicon.edge(std::string_view("orphan"), 0, 6).has_value());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    SCOPED_TRACE(key);
    EXPECT_TRUE(lexicon.hasWord(key));
    EXPECT_TRUE(lexicon.hasWord(key.substr(0, 2)));
    const auto found = lexicon.edge(std::string_view(key), 0, key.size());
    // Only keys at even positions were given a Zipf value; the odd ones are listed, yet have no
    // edge.
    ASSERT_EQ(found.has_value(), i % 2 == 0);
    if (found) {
      EXPECT_EQ(found->canonical, "D" + key);
    }
  }
  // Remainders stop at 999, so no key starts with this.
  EXPECT_FALSE(lexicon.hasWord("w1000"));
}

TEST(EnglishLexiconTest, CompactScanLimitsFieldsTo255Bytes) {
  const std::string longKey(256, 'a');
  const std::string longDisplay(256, 'A');
  // One case for each limited field. A field of 256 bytes makes the compact load throw instead of
  // falling back to the parser, so here the two forms differ on purpose.
  for (const std::string& text : {longKey + "\tA\tx\t5\n", "a\t" + longDisplay + "\tx\t5\n"}) {
    // The parsed form has no such limit.
    EXPECT_EQ(EnglishLexicon::fromTsv(text).count(), 1u);
    EXPECT_THROW((void)loadEnglish(text, EnglishForm::compact), EnglishLexicon::LoadError);
  }
  const std::string atLimit = std::string(255, 'a') + "\t" + std::string(255, 'A') + "\tx\t5\n";
  const auto lexicon = loadEnglish(atLimit, EnglishForm::compact);
  ASSERT_TRUE(lexicon.isCompact());
  EXPECT_EQ(lexicon.canonical(std::string(255, 'a')), std::string(255, 'A'));
}

TEST(EnglishLexiconTest, CompactFormWorksOverOwnedBytes) {
  // The bytes come from a string instead of a mapped file, and the scan must still answer in
  // place.
  const auto lexicon = EnglishLexicon::loadCompact(
      MappedBytes(platform::SharedBytes::fromString("apple\tApple\tx\t5\nbanana\tBanana\n")));
  ASSERT_TRUE(lexicon.isCompact());
  EXPECT_EQ(lexicon.edge("apple"), (EnglishEdge{"Apple", zipf5}));
  EXPECT_TRUE(lexicon.hasWord("ban"));
}

// Falling back to the text needs valid UTF-8, as reading the bundled text does.
// A key that is not valid UTF-8 falls back too even in sorted order: the
// parser keys it by its repaired text, which the raw bytes in place would not
// answer alike.
TEST(EnglishLexiconTest, CompactFallbackRejectsInvalidUtf8) {
  // The first text falls back because b precedes a, and then fails on the bad byte in a display
  // form. The same kind of byte in sorted input is merely repaired, as InvalidUtf8DisplayRepaired
  // shows.
  for (const char* text : {"b\tB\xFF\na\tA\n", "a\tA\nb\xFF\tB\n"}) {
    SCOPED_TRACE(text);
    try {
      (void)EnglishLexicon::loadCompact(MappedBytes(platform::SharedBytes::fromString(text)),
                                        "words.tsv");
      FAIL() << "expected a decoding error";
    } catch (const platform::FileError& error) {
      EXPECT_EQ(error.errorNumber(), EILSEQ);
      // The error names the path passed as the second argument, since the bytes themselves came
      // from no file.
      EXPECT_EQ(error.path(), "words.tsv");
    }
  }
}

TEST(EnglishLexiconTest, BundledListLoadsInBothFormsOrIsReportedMissing) {
  // A build without the list still passes, provided both loaders report the missing file by name.
  if (!platform::ResourceBundle::core().url("english_words", "tsv")) {
    for (const auto load : {&EnglishLexicon::loadBundled, &EnglishLexicon::loadBundledCompact}) {
      try {
        (void)load();
        FAIL() << "expected ResourceNotFound";
      } catch (const platform::ResourceNotFound& error) {
        EXPECT_EQ(error.fileName(), "english_words.tsv");
      }
    }
    return;
  }
  const auto parsed = EnglishLexicon::loadBundled();
  const auto compact = EnglishLexicon::loadBundledCompact();
  EXPECT_GT(parsed.count(), 0u);
  // Equal counts show that neither form drops or doubles a key of the real list.
  EXPECT_EQ(parsed.count(), compact.count());
}

}  // namespace
}  // namespace brevanto
