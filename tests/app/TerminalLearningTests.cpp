#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/terminal/KeyScript.h"
#include "app/terminal/TerminalHost.h"
#include "app/terminal/TerminalPollTarget.h"
#include "core/learning/UserDictStore.h"
#include "platform/BundleIdentifier.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/TempDir.h"

// The terminal front end's learning loop: what is committed into a field,
// edited there and sent is learned, and the engine prefers it next time.

namespace brevanto::terminal::testing {
namespace {

using Lines = std::vector<std::string>;
using ::testing::Contains;
using ::testing::Not;
namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path dictionaryIn(const fs::path& home) {
  return home / "data" / std::string(platform::kBundleIdentifier) / "userdict.sqlite";
}

// The engine writes 「我们试试」 for these keys; the user means 「我们实施」 and
// corrects the last word by hand before sending.
constexpr const char* kTyped = "womfuiui";
const std::string kCorrectAndSend = std::string(kTyped) + " {delete}{delete}实施{return}";

TEST(TerminalLearningTest, ASentCorrectionIsLearnedAndRanksFirstNextTime) {
  const brevanto::testing::TempDir home;
  const Lines lines = transcriptIn(home.path(), kCorrectAndSend + kCorrectAndSend + kTyped);

  // Before anything is learned: the engine's reading.
  EXPECT_THAT(keyBlock(lines, "i", 1), Contains("  row 0: 我们试试"));
  EXPECT_THAT(keyBlock(lines, "{return}", 0), Contains("  sent: 我们实施"));
  // One correction counts the word once: not active yet.
  EXPECT_THAT(keyBlock(lines, "i", 3), Contains("  row 0: 我们试试"));
  // The second makes it active, and the very next typing ranks it first.
  EXPECT_THAT(keyBlock(lines, "i", 5), Contains("  row 0: 我们实施"));

  UserDictStore store(dictionaryIn(home.path()));
  const auto words = store.learnedWords();
  const auto learned = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.word == "实施"; });
  ASSERT_NE(learned, words.end());
  EXPECT_EQ(learned->keySeq, "uiui");
  EXPECT_EQ(learned->count, 2);
  const auto events = store.recentEvents(10);
  const auto corrections = std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.kind == "correction" && e.spanBefore == "试试" && e.spanAfter == "实施";
  });
  EXPECT_EQ(corrections, 2);
}

// The recommended sentence as the last key left it.
std::string lastRowZero(const Lines& lines) {
  const auto row = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
    return line.starts_with("  row 0: ");
  });
  return row == lines.rend() ? std::string() : row->substr(9);
}

// A learned word is raised by ln(count + 1) over its own frequency: it comes
// first once that makes up its distance from the usual first choice. 盈余
// (the second word under ykyu) needs nine picks; a word added by hand starts
// at count 2, and one the lexicon lacks has only its boost.
TEST(TerminalLearningTest, ALearnedWordComesFirstOnceItsBoostOutweighsTheFirstChoice) {
  const brevanto::testing::TempDir home;
  std::string eightPicks;
  for (int pick = 0; pick < 8; ++pick) eightPicks += "ykyu2{return}";
  EXPECT_EQ(lastRowZero(transcriptIn(home.path(), eightPicks + "ykyu")), "英语");
  EXPECT_EQ(lastRowZero(transcriptIn(home.path(), "ykyu2{return}ykyu")), "盈余");

  const brevanto::testing::TempDir other;
  {
    UserDictStore store(dictionaryIn(other.path()));
    store.addWord("xnhe", "小鹤");
  }
  const Lines lines = transcriptIn(other.path(), "xnhe");
  EXPECT_EQ(lastRowZero(lines), "小河");
  EXPECT_THAT(keyBlock(lines, "e", 0), Not(Contains(::testing::HasSubstr("小鹤"))));
}

TEST(TerminalLearningTest, WhatWasLearnedIsThereAtTheNextStart) {
  const brevanto::testing::TempDir home;
  static_cast<void>(transcriptIn(home.path(), kCorrectAndSend + kCorrectAndSend));
  // A new process over the same dictionary: the overlay is seeded from it.
  EXPECT_THAT(keyBlock(transcriptIn(home.path(), kTyped), "i", 1), Contains("  row 0: 我们实施"));
  // Fresh home folders know nothing of it.
  EXPECT_THAT(keyBlock(transcript(kTyped), "i", 1), Contains("  row 0: 我们试试"));
}

// What each way of typing, correcting and sending teaches, through the
// whole terminal front end: what the dictionary must hold afterwards (a
// count), what it must not hold (0), and what the same keys give next time.
TEST(TerminalLearningTest, EachWayOfCorrectingTeachesWhatTheUserMeant) {
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::pair<std::string, std::int64_t>> counts;  // "keys word" → count
    std::string typedAgain;
    std::string rowZero;
  };
  const std::string byCharacters = "womfuiui {delete}{delete}ui=6ui===6{return}";
  const std::string byWord = "womfuiui {delete}{delete}uiui1{return}";
  const std::string deletedPick = "uiui1{delete}{delete}nihc {return}";
  const std::string asTyped = "wodeuuru{return}{return}";
  const std::vector<Case> cases = {
      {"the word corrected character by character", byCharacters + byCharacters,
       {{"uiui 实施", 2}, {"ui 实", 0}, {"ui 施", 0}}, "womfuiui", "  row 0: 我们实施"},
      {"once is not yet enough", byCharacters, {{"uiui 实施", 1}}, "womfuiui", "  row 0: 我们试试"},
      // The pick of the replacement is the correction itself, not a second count.
      {"the word corrected as a whole with a pick", byWord + byWord, {{"uiui 实施", 2}}, "womfuiui",
       "  row 0: 我们实施"},
      {"a pick deleted before sending", deletedPick + deletedPick, {{"uiui 实施", 0}, {"nihc 你好", 0}}, "uiui",
       "  row 0: 试试"},
      {"letters committed as typed", asTyped + asTyped + asTyped, {{"wodeuuru wodeuuru", 0}}, "wodeuuru",
       "  row 0: 我的输入"},
      // A word no list knows stays open until Space ends it.
      {"an unknown Shift-word, then pinyin", "wodeMacbook hkle {return}",
       {{"macbook Macbook", 1}, {"macbookhkle Macbookhkle", 0}}, "womfysChatgptzolezsjp",
       "  row 0: 我们用Chatgpt做了总结"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const brevanto::testing::TempDir home;
    const Lines lines = transcriptIn(home.path(), c.script + c.typedAgain + " ");
    // The recommendation shown for the keys typed again, last of all.
    const auto lastRow = std::find_if(lines.rbegin(), lines.rend(),
                                      [](const std::string& line) { return line.rfind("  row 0: ", 0) == 0; });
    ASSERT_NE(lastRow, lines.rend());
    EXPECT_EQ(*lastRow, c.rowZero);
    UserDictStore store(dictionaryIn(home.path()));
    const auto words = store.learnedWords();
    for (const auto& [entry, expected] : c.counts) {
      const auto space = entry.find(' ');
      const auto found = std::find_if(words.begin(), words.end(), [&](const auto& w) {
        return w.keySeq == entry.substr(0, space) && w.word == entry.substr(space + 1);
      });
      EXPECT_EQ(found == words.end() ? 0 : found->count, expected) << entry;
    }
  }
}

class ScriptedHost {
 public:
  explicit ScriptedHost(const fs::path& dictionary)
      : host(shippedData(), loop, TerminalHost::ModelTime::scripted, dictionary) {}

  void type(const std::string& script) {
    for (const Keystroke& key : KeyScript::parse(script)) {
      host.press(key);
      loop.runUntilIdle();
      host.settleModels();
      host.settleLearning();
    }
  }

  runtime::MainLoop loop;
  TerminalHost host;
};

TEST(TerminalLearningTest, MovingTheFocusToTheSecondFieldEndsTheFirst) {
  const brevanto::testing::TempDir home;
  ScriptedHost run(home.path() / "userdict.sqlite");
  run.type("wode ");
  EXPECT_EQ(run.host.learning()->trackedCount(), 1U);
  run.type("{ctrl-n}");
  EXPECT_EQ(run.host.field().number(), 2);
  // The poll saw the focus in the other field ("otherField").
  EXPECT_EQ(run.host.learning()->trackedCount(), 0U);
  run.type("nihc ");
  EXPECT_EQ(run.host.field().document(), "你好");
  EXPECT_EQ(run.host.learning()->trackedCount(), 1U);
  // Back in the first field, its text is as it was left.
  run.type("{ctrl-n}");
  EXPECT_EQ(run.host.field().number(), 1);
  EXPECT_EQ(run.host.field().document(), "我的");
}

TEST(TerminalLearningTest, TheTranscriptShowsTheFocusMove) {
  const Lines lines = transcript("wo{ctrl-n}de ");
  EXPECT_THAT(keyBlock(lines, "{ctrl-n}"), Contains("  focus: field 2"));
}

// A dictionary that cannot be opened, or one that opens but cannot be read,
// costs the learning, never the typing; the file is left as it was.
TEST(TerminalLearningTest, ADictionaryThatCannotBeUsedLeavesTypingAsItIs) {
  struct Case {
    const char* name;
    std::function<fs::path(const brevanto::testing::TempDir&)> prepare;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"the data folder is a file",
       [](const brevanto::testing::TempDir& home) {
         home.write("data", "not a folder");
         return home.path() / "data";
       },
       false},
      {"garbage",
       [](const brevanto::testing::TempDir& home) {
         const fs::path file = dictionaryIn(home.path());
         fs::create_directories(file.parent_path());
         std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
         return file;
       },
       false},
      {"words is a view over a missing table",
       [](const brevanto::testing::TempDir& home) {
         const fs::path file = dictionaryIn(home.path());
         fs::create_directories(file.parent_path());
         { UserDictStore store(file); }
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db, "DROP TABLE words; CREATE TABLE gone(x); CREATE VIEW words AS SELECT * FROM gone; DROP TABLE gone;",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return file;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const brevanto::testing::TempDir home;
    const fs::path damaged = c.prepare(home);
    const std::string before = fs::is_regular_file(damaged) ? readAll(damaged) : std::string();
    const Lines lines = transcriptIn(home.path(), "nihc ");
    ASSERT_FALSE(lines.empty());
    if (c.opens) {
      // Nothing to report: the overlay is just empty.
      EXPECT_THAT(lines, ::testing::Not(Contains(::testing::HasSubstr("notice:"))));
    } else {
      EXPECT_EQ(lines[0], "notice: " + std::string(AppEnvironment::userDictionaryNotice));
    }
    EXPECT_THAT(keyBlock(lines, "{space}"), Contains("  commit: 你好")) << ::testing::PrintToString(lines);
    if (fs::is_regular_file(damaged) && !c.opens) {
      EXPECT_EQ(readAll(damaged), before);
    }
  }
}

TEST(TerminalPollTargetTest, TakesAtMostTheLastUnitsBeforeTheCaret) {
  struct Case {
    std::string text;
    std::int64_t units;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", 2, "bc"},
      {"abc", 200, "abc"},
      {"我们实施", 3, "们实施"},
      {"a\U0001F600", 2, "\U0001F600"},
      // Half of a surrogate pair becomes the replacement character.
      {"a\U0001F600", 1, "\uFFFD"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalPollTarget::lastUtf16Units(c.text, c.units), c.expected) << c.text << " " << c.units;
  }
  EXPECT_EQ(TerminalPollTarget::lastUtf16Units(std::string(250, 'x') + "y", 200), std::string(199, 'x') + "y");
}

TEST(TerminalPollTargetTest, ReadsTheFocusedFieldFromAnotherThread) {
  runtime::MainLoop loop;
  auto field = std::make_shared<TerminalTextClient>(2);
  field->commit("你好世界");
  for (const Keystroke& key : KeyScript::parse("{left}")) {
    for (const KeyEvent& event : key.events) field->receive(event);
  }
  std::shared_ptr<TerminalTextClient> focused = field;
  TerminalPollTarget target(loop, [&focused] { return focused; });
  const auto readOff = [&] {
    SendDetectionReading reading;
    runtime::Task<void> task = runtime::spawn([&](std::stop_token) { reading = target.readCurrent(); });
    while (!task.isFinished()) loop.runUntilIdle();
    task.join();
    return reading;
  };
  EXPECT_EQ(readOff(), (SendDetectionReading{field->signature(), "你好世", false}));
  focused = nullptr;
  EXPECT_EQ(readOff(), SendDetectionReading{});
}

}  // namespace
}  // namespace brevanto::terminal::testing
