/*
 * Tests the dictionary command in process: runDict gets arguments, an environment and two streams,
 * and the tests compare exit status and text. The environment names a database in a temporary
 * folder and supplies a small table of readings, so results don't depend on the full one. Commands
 * within a test share that database, and some tests also open it through UserDictStore to plant or
 * check data behind the command's back. Status 1 means a command could not be done, 2 that it was
 * malformed.
 */
#include "tools/dict/DictCommand.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/learning/UserDictStore.h"
#include "tests/support/TempDir.h"

namespace brevanto::tools {
namespace {

class DictCommandTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };

  // Passes the environment as it stands at the call, so a test can point later commands at another
  // database.
  Run run(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runDict(args, environment, out, err);
    return {status, out.str(), err.str()};
  }

  // Inside brevanto::tools the name testing finds brevanto::testing, which is why the fixture's
  // base class is written with a leading "::". The folder is declared before the environment
  // because the database path is built from it.
  testing::TempDir dir;
  DictEnvironment environment{dir.path() / "userdict.sqlite", [] {
                                // The order of readings counts: 长 lists chang first, so that is
                                // the default for 长城, and chong is the second reading of 重.
                                // Characters missing from this table have no reading in these
                                // tests.
                                return PinyinReadingIndex(PinyinReadingIndex::Map{
                                    {"长", {"chang", "zhang"}}, {"城", {"cheng"}}, {"事", {"shi"}},
                                    {"你", {"ni"}}, {"好", {"hao"}}, {"重", {"zhong", "chong"}},
                                    {"庆", {"qing"}}, {"滚", {"gun"}}, {"开", {"kai"}}});
                              }};
};

TEST_F(DictCommandTest, HelpExplainsEveryColumnOfListAndEvents) {
  const Run help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* column : {"count", "active", "manual", "keys", "word", "last used (UTC)", "id", "kind",
                             "at (UTC)", "app", "before, after"}) {
    // Requires a name to start an indented line and be followed by a space, so a short one such as
    // "id" cannot match inside another word.
    EXPECT_NE(help.out.find("\n  " + std::string(column) + " "), std::string::npos) << column;
  }
}

TEST_F(DictCommandTest, AddsListsAndRemovesWords) {
  EXPECT_EQ(run({"list"}).out, "(no words)\n");
  // The blanks around the word are dropped. In the key, i is ch, h is ang and g is eng, so chang
  // cheng gives ihig; v is zh, so zhang cheng gives vhig.
  const Run added = run({"add", " 长城 "});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "added 长城 under ihig (chang cheng)\nother readings: vhig (zhang cheng); choose one with --key\n");
  EXPECT_EQ(run({"add", "长城", "--key", "vhig"}).status, 0);
  EXPECT_EQ(run({"add", "Jira"}).out, "added Jira under jira (Jira)\n");

  const Run listed = run({"list"});
  // The fields follow the column order of the help: count, active, manual, keys, word.
  EXPECT_NE(listed.out.find("2\tyes\tyes\tihig\t长城\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("2\tyes\tyes\tvhig\t长城\t"), std::string::npos) << listed.out;
  const Run events = run({"events", "5"});
  EXPECT_NE(events.out.find("\tmanual\t"), std::string::npos) << events.out;
  EXPECT_NE(events.out.find("\t-\t-\tJira\n"), std::string::npos) << events.out;

  // Without --key the word goes from both keys it was stored under. Repeating the removal finds
  // nothing and exits with 1.
  const Run removed = run({"remove", "长城"});
  EXPECT_EQ(removed.out, "removed 长城 under ihig\nremoved 长城 under vhig\n");
  EXPECT_EQ(run({"remove", "长城"}).status, 1);
  EXPECT_EQ(UserDictStore(environment.database).learnedWords().size(), 1u);
}

TEST_F(DictCommandTest, RefusesWhatCannotBeDone) {
  // The é keeps this from being taken as an English word like Jira, so it is looked up as Chinese
  // and fails at its first letter.
  const Run cafe = run({"add", "Café"});
  EXPECT_EQ(cafe.status, 1);
  EXPECT_EQ(cafe.err, "brevanto-dict: cannot add \"Café\": \"C\" is not a Chinese character\n");
  EXPECT_EQ(run({"add", "长城", "--key", "xx"}).status, 1);
  EXPECT_EQ(run({"events", "-1"}).status, 2);
  EXPECT_EQ(run({"frobnicate"}).status, 2);
  EXPECT_EQ(run({"add"}).status, 2);
  // Clearing needs --yes; without it the command counts as malformed.
  EXPECT_EQ(run({"clear"}).status, 2);
  const auto garbage = dir.write("garbage.sqlite", std::string(2048, 'g'));
  environment.database = garbage;
  const Run broken = run({"list"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("not a database"), std::string::npos) << broken.err;
}

TEST_F(DictCommandTest, ExportMergeAndClearRoundTrip) {
  run({"add", "事"});
  const Run exported = run({"export"});
  ASSERT_EQ(exported.status, 0);
  // Kept from before the clear, so the same file can be merged into a full and then an empty
  // dictionary: 0 words change in the first case, 1 in the second.
  const auto file = dir.write("sync.json", exported.out);
  // The same counts again change nothing, and say so.
  EXPECT_EQ(run({"merge", file.string()}).out, "merged 0 words and 0 pairs; 0 words became active\n");

  EXPECT_EQ(run({"clear", "--yes"}).status, 0);
  EXPECT_EQ(run({"list"}).out, "(no words)\n");
  EXPECT_EQ(run({"merge", file.string()}).out, "merged 1 words and 0 pairs; 1 words became active\n");

  // A hostile record is refused and said so; the good one beside it merges.
  const auto hostile = dir.write(
      "hostile.json",
      "{\"words\": [{\"key_seq\": \"nihc\", \"word\": \"HIJACK\\u001b[2J\\r\\nrm -rf ~\\u202e\", "
      "\"count\": 9223372036854775807, \"last_used\": 1},"
      " {\"key_seq\": \"nihc\", \"word\": \"你好\", \"count\": 3, \"last_used\": 1}], \"pairs\": []}");
  EXPECT_EQ(run({"merge", hostile.string()}).out,
            "merged 1 words and 0 pairs; 1 words became active\n"
            "refused 1 words and 0 pairs that are no words of this input method (control characters, keys it "
            "cannot type, text too long, words under keys their readings do not give); the rest was merged\n");

  // A record that lacks a field fails the whole merge with status 1, unlike a well-formed record
  // with unacceptable content, which is skipped and counted.
  const auto bad = dir.write("bad.json", "{\"words\": [{\"word\": 1}], \"pairs\": []}");
  const Run refused = run({"merge", bad.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("lacks \"key_seq\""), std::string::npos) << refused.err;

  // A file that is not JSON is quoted back in the error: never raw.
  const auto raw = dir.write("raw.json", std::string("{\"words\": \x1b[2J\xff\xfe"));
  const Run quoted = run({"merge", raw.string()});
  EXPECT_EQ(quoted.status, 1);
  EXPECT_EQ(quoted.err.find_first_of(std::string("\x1b\xff\xfe", 3)), std::string::npos) << quoted.err;
}

// A merged Chinese word stays only under a key its readings give.
TEST_F(DictCommandTest, MergeKeepsWordsOnlyUnderKeysOfTheirReadings) {
  // With i for ch, isqk spells chong qing, the second reading of 重 in the fixture's table; nihc
  // spells ni hao, which 滚开 (gun kai) is not.
  const struct {
    const char* what;
    const char* keys;
    const char* word;
    bool kept;
  } cases[] = {
      {"look-alike compatibility ideographs", "nihc", "\uF900\uF901", false},
      {"a key that is no reading of the word", "nihc", "滚开", false},
      {"a polyphone under its second reading", "isqk", "重庆", true},
      {"an English word", "jira", "Jira", true},
  };
  for (const auto& c : cases) {
    const auto file = dir.write("one.json", std::string("{\"words\": [{\"key_seq\": \"") + c.keys +
                                                "\", \"word\": \"" + c.word +
                                                "\", \"count\": 5, \"last_used\": 1}], \"pairs\": []}");
    const Run merged = run({"merge", file.string()});
    EXPECT_EQ(merged.status, 0) << c.what << ": " << merged.err;
    // Checks both sides of the rule: a kept word must bring no refusal, a dropped one must be
    // reported, and in either case the merge itself succeeds.
    EXPECT_EQ(merged.out.find("refused 1 words") == std::string::npos, c.kept) << c.what << ": " << merged.out;
    const Run listed = run({"list"});
    EXPECT_EQ(listed.out.find(std::string("\t") + c.keys + "\t" + c.word + "\t") != std::string::npos, c.kept)
        << c.what << ": " << listed.out;
  }
}

TEST_F(DictCommandTest, ControlCharactersInStoredTextAreShownEscaped) {
  // Written straight to the store, past the checks of add and merge, so the escaping has to happen
  // when list prints the word.
  UserDictStore(environment.database).addWord("ab", "x\x1b[2Jy");
  const Run listed = run({"list"});
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
  EXPECT_NE(listed.out.find("x\\u{1B}[2Jy"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace brevanto::tools
