#include "app/terminal/ScriptTranscript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "tests/app/AppTestSupport.h"

// Key scripts through the real session and engine over the shipped data.

namespace brevanto::terminal::testing {
namespace {

using Lines = std::vector<std::string>;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ScriptTranscriptTest, NihaoWodeThenSpaceCommitsTheSentence) {
  const Lines lines = transcript("nihc,wode ");
  // The comma is mapped while composing and the sentence converts whole. The
  // word page depends on the shipped data, so only its shape is pinned.
  const Lines typed = keyBlock(lines, "e");
  ASSERT_EQ(typed.size(), 5u);
  EXPECT_EQ(Lines(typed.begin(), typed.begin() + 4),
            (Lines{"key e", "  marked: ni'hc，wo'de|", "  committed: |", "  row 0: 你好，我的"}));
  EXPECT_THAT(typed[4], ::testing::StartsWith("  words: 1 "));
  EXPECT_THAT(typed[4], HasSubstr(" 我的 "));
  const Lines committed = keyBlock(lines, "{space}");
  ASSERT_EQ(committed.size(), 6u);
  EXPECT_EQ(committed[1], "  commit: 你好，我的");
  EXPECT_THAT(committed[2], ::testing::StartsWith("  observer: didCommit 你好，我的 [你好/nihc "));
  EXPECT_EQ(Lines(committed.begin() + 3, committed.end()),
            (Lines{"  marked:", "  committed: 你好，我的|", "  candidates: hidden"}));
  EXPECT_EQ(lines.front(), "key n");
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"end", "  observer: sessionDidEnd", "final committed text: 你好，我的"}));
}

TEST(ScriptTranscriptTest, FinalCommittedTexts) {
  struct Case {
    std::string script;
    std::string finalLine;
  };
  const std::vector<Case> cases = {
      // An English token inside the sentence, closed by Space or punctuation.
      {"woxihrApple ", "final committed text: 我喜欢Apple"},
      {"woxihrApple,", "final committed text: 我喜欢Apple，"},
      // Technology words are listed: the token ends where the word does, in
      // the word's own casing.
      {"woxihrLinux ", "final committed text: 我喜欢Linux"},
      {"kjyixxGithubuh ", "final committed text: 看一下GitHub上"},
      {"wodeIphonehkle ", "final committed text: 我的iPhone坏了"},
      // Lower-case keys that also spell an English word read as Chinese.
      {"wohfhc,nine?", "final committed text: 我很好，你呢？"},
      {"ninebuqu ", "final committed text: 你呢不去"},
      // Delete edits the composition; with nothing composed it edits the field.
      {"nihcx{delete} ", "final committed text: 你好"},
      {"nihc {delete}", "final committed text: 你"},
      {"ni{delete}{delete}", "final committed text:"},
      // A lone Shift while composing commits the letters as typed.
      {"nihc{shift}", "final committed text: nihc"},
      // Return commits the letters too; Escape drops the composition.
      {"nihc{return}", "final committed text: nihc"},
      {"nihc{esc}wode ", "final committed text: 我的"},
      // A digit picks: 0 is the recommended sentence.
      {"nihc0", "final committed text: 你好"},
      // A digit outside a composition goes to the field, and the point after
      // it stays ASCII.
      {"3.", "final committed text: 3."},
      // Closing the field commits what is being composed.
      {"wode", "final committed text: 我的"},
      // Command with a key commits first, then the field gets the key.
      {"wode{cmd-a}", "final committed text: 我的"},
      // A click commits too.
      {"wode{click}", "final committed text: 我的"},
  };
  for (const Case& c : cases) {
    const Lines lines = transcript(c.script);
    ASSERT_FALSE(lines.empty()) << c.script;
    EXPECT_EQ(lines.back(), c.finalLine) << c.script;
  }
}

TEST(ScriptTranscriptTest, PagingAndPickingFromTheSecondPage) {
  const Lines lines = transcript("wo=1-");
  EXPECT_THAT(keyBlock(lines, "o"), Contains(HasSubstr("(第 1/11 页)")));
  EXPECT_EQ(keyBlock(lines, "="), (Lines{
                                      "key =",
                                      "  marked: wo|",
                                      "  committed: |",
                                      "  row 0: 我",
                                      "  words: 1 倭  2 涡  3 沃  4 肟  5 硪  6 蜗  (第 2/11 页)",
                                  }));
  // Digit 1 is the first word of the page shown, a pick the observer hears of.
  EXPECT_EQ(keyBlock(lines, "1"), (Lines{
                                      "key 1",
                                      "  commit: 倭",
                                      "  observer: didCommit 倭 [倭/wo]",
                                      "  observer: didPick [倭/wo]",
                                      "  marked:",
                                      "  committed: 倭|",
                                      "  candidates: hidden",
                                  }));
  // With nothing composed, "-" is no page turn: it goes to the field.
  EXPECT_EQ(keyBlock(lines, "-"), (Lines{"key -", "  passed to the field", "  marked:",
                                         "  committed: 倭-|", "  candidates: hidden"}));
}

TEST(ScriptTranscriptTest, APartialPickCommitsTheFrontAndKeepsComposing) {
  const Lines lines = transcript("nihc1 ");
  const Lines pick = keyBlock(lines, "1");
  ASSERT_EQ(pick.size(), 7U);
  EXPECT_EQ(Lines(pick.begin(), pick.begin() + 6),
            (Lines{"key 1", "  commit: 你", "  observer: didCommit 你 [你/ni]", "  marked: hc|",
                   "  committed: 你|", "  row 0: 好"}));
  EXPECT_EQ(pick[6].rfind("  words: 1 好  2 号", 0), 0U) << pick[6];
  // The pick is reported after the commit that ends the composition.
  EXPECT_THAT(keyBlock(lines, "{space}"),
              ElementsAre("key {space}", "  commit: 好", "  observer: didCommit 好 [好/hc]",
                          "  observer: didPick [你/ni]", "  marked:", "  committed: 你好|",
                          "  candidates: hidden"));
}

TEST(ScriptTranscriptTest, LoneShiftWithNothingComposedSwitchesToEnglish) {
  const Lines lines = transcript("{shift}ab{left}{delete}X{shift}wo ");
  EXPECT_EQ(keyBlock(lines, "{shift}"),
            (Lines{"key {shift}", "  mode: english", "  marked:", "  committed: |",
                   "  candidates: hidden"}));
  // In English mode the keys go to the field, which edits at its caret.
  EXPECT_THAT(keyBlock(lines, "X"), ElementsAre("key X", "  passed to the field", "  marked:",
                                                "  committed: X|b", "  candidates: hidden"));
  EXPECT_THAT(keyBlock(lines, "{shift}", 1), Contains("  mode: chinese"));
  // The commit goes in at the field's caret.
  EXPECT_EQ(lines.back(), "final committed text: X我b");
}

TEST(ScriptTranscriptTest, EscapeTwiceQuitsButAnEscapeThatCancelsDoesNotCount) {
  // The first says so; a script's keys come within the second.
  EXPECT_EQ(transcript("{esc}{esc}wode"),
            (Lines{"key {esc}", "  passed to the field", "  notice: 1 秒内再按 Esc 退出",
                   "  marked:", "  committed: |", "  candidates: hidden", "key {esc}", "  quit",
                   "end", "  observer: sessionDidEnd", "final committed text:"}));
  // The first Escape cancels, the second is the first to reach the field.
  const Lines cancelled = transcript("wo{esc}{esc}de ");
  EXPECT_THAT(cancelled, ::testing::Not(Contains("  quit")));
  EXPECT_EQ(cancelled.back(), "final committed text: 的");
  // Ctrl-C quits at once; what is composed is committed on the way out.
  const Lines interrupted = transcript("wode{ctrl-c}nihc");
  EXPECT_THAT(interrupted, Contains("  quit"));
  EXPECT_EQ(interrupted.back(), "final committed text: 我的");
}

TEST(TerminalHostTest, TheSecondEscapeQuitsOnlyWithinASecond) {
  runtime::ManualClock clock;
  runtime::MainLoop loop(clock);
  TerminalHost host(shippedData(), loop);
  const Keystroke escape = Keystroke::named(Keystroke::Named::escape);
  EXPECT_TRUE(host.press(escape).quitArmed);
  clock.advance(std::chrono::milliseconds(1001));
  // Too late: this one arms again instead.
  TerminalHost::Press late = host.press(escape);
  EXPECT_FALSE(late.quit);
  EXPECT_TRUE(late.quitArmed);
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(host.press(escape).quit);
  // Any other key in between disarms.
  EXPECT_TRUE(host.press(escape).quitArmed);
  host.press(Keystroke::character("a", KeyModifiers::command));
  EXPECT_FALSE(host.press(escape).quit);
  loop.runUntilIdle();
}

TEST(ScriptTranscriptTest, AMalformedScriptIsRefused) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runScript("ni{nope}", shippedData(), out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Brevanto: key script: unknown key {nope} at offset 2\n");
}

}  // namespace
}  // namespace brevanto::terminal::testing
