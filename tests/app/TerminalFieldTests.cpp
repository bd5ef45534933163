#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/terminal/KeyScript.h"
#include "app/terminal/TerminalContextReader.h"
#include "app/terminal/TerminalTextClient.h"
#include "core/context/ContextSnapshot.h"

// The field of the terminal front end and the reader of its context.

namespace brevanto::terminal {
namespace {

// Hands the field every key of the script as a key the session let through.
void type(TerminalTextClient& field, const std::string& script) {
  for (const Keystroke& key : KeyScript::parse(script)) {
    for (const KeyEvent& event : key.events) field.receive(event);
  }
}

std::string shown(const TerminalTextClient& field) {
  return std::string(field.textBeforeCaret()) + "|" + std::string(field.textAfterCaret());
}

TEST(TerminalFieldTest, PassedKeysEditAtTheCaret) {
  struct Case {
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ab", "ab|"},
      {"ab{left}x", "ax|b"},
      {"ab{left}{left}{left}{delete}", "|ab"},
      {"ab{home}{fdelete}", "|b"},
      {"ab{end}{fdelete}{right}", "ab|"},
      {"你好{left}{delete}", "|好"},
      {"a{tab}b", "a\tb|"},
      // Shortcuts, Escape, the arrows without a line to move to, a click
      // and a lone Shift type nothing.
      {"a{ctrl-b}{alt-c}{cmd-v}{esc}{up}{down}{f1}{click}{shift}", "a|"},
  };
  for (const Case& c : cases) {
    TerminalTextClient field;
    type(field, c.script);
    EXPECT_EQ(shown(field), c.expected) << c.script;
  }
}

TEST(TerminalFieldTest, ReturnSendsTheTextAndEmptiesTheField) {
  TerminalTextClient field;
  type(field, "ab{left}{return}");
  EXPECT_EQ(shown(field), "|");
  type(field, "c{kpenter}{return}");
  // An empty field has nothing to send.
  EXPECT_EQ(field.takeSent(), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(field.takeSent(), std::vector<std::string>{});
}

TEST(TerminalFieldTest, CommitsGoInAtTheCaretAndReplaceTheMarkedText) {
  TerminalTextClient field;
  type(field, "ab{left}");
  field.setPreedit("ni'hc", 9);
  EXPECT_EQ(field.markedText(), "ni'hc");
  EXPECT_EQ(field.markedCursor(), 5);  // clamped to the marked text
  field.commit("你好");
  EXPECT_EQ(shown(field), "a你好|b");
  EXPECT_EQ(field.markedText(), "");
  EXPECT_EQ(field.takeCommits(), (std::vector<std::string>{"你好"}));
  EXPECT_TRUE(field.takeCommits().empty());
}

TEST(TerminalFieldTest, EachFieldHasATokenOfItsOwn) {
  TerminalTextClient a;
  TerminalTextClient b;
  EXPECT_NE(a.addressToken(), b.addressToken());
  EXPECT_EQ(a.addressToken(), a.addressToken());
}

TEST(TerminalContextReaderTest, ReadsAroundTheCaretOfTheField) {
  TerminalTextClient field;
  field.commit("今天天气很好");
  type(field, "{left}");
  TerminalContextReader reader;
  EXPECT_EQ(reader.precedingContext(&field, 3), "天气很");
  EXPECT_EQ(reader.precedingContext(&field, 100), "今天天气很");
  EXPECT_EQ(reader.precedingContext(&field, 0), "");
  EXPECT_EQ(reader.followingContext(&field, 1), "好");
  EXPECT_EQ(reader.followingContext(&field, 100), "好");
  EXPECT_EQ(reader.precedingContext(nullptr, 10), "");
  EXPECT_FALSE(reader.isSecureContext());

  const ContextSnapshot snapshot = reader.captureSnapshot(&field);
  EXPECT_EQ(snapshot, ContextSnapshot("今天天气很", "", field.bundleIdentifier(), field.signature(),
                                      ContextSourceTier::imkTextInput,
                                      CaptureSuppressionReason::none));
  // The learning loop tells the front end's two fields apart.
  TerminalTextClient second(2);
  EXPECT_NE(reader.captureSnapshot(&second).fieldSignature, snapshot.fieldSignature);
  // A commit snapshot keeps the last 20 characters.
  TerminalTextClient longer;
  longer.commit(std::string(30, 'x'));
  EXPECT_EQ(reader.captureSnapshot(&longer).before, std::string(20, 'x'));
  EXPECT_EQ(reader.captureSnapshot(nullptr).appBundleId, std::nullopt);
}

}  // namespace
}  // namespace brevanto::terminal
