/*
 * Drives an IBusTextClientAdapter against a FakeIBusContext, which records what is written to it
 * as lines and supplies the surrounding text to read. The tests cover both directions: marked text
 * and commits going out, and text around the caret coming in. Character positions are the
 * recurring concern, as the session and IBus count them differently. The adapter does not keep its
 * context alive, so each test holds the shared pointer for as long as the client should exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ibus/IBusTextClientAdapter.h"
#include "tests/app/ibus/FakeIBusContext.h"

namespace brevanto {
namespace {

using testing::FakeIBusContext;
using Lines = std::vector<std::string>;

TEST(IBusTextClientAdapter, PutsTheCaretAtTheClientsCharacterIndex) {
  // 你 a 😀 b: the non-BMP character is one scalar for IBus (two UTF-16 units).
  const std::string mixed = "你a\xF0\x9F\x98\x80" "b";
  // e + combining acute is one character for the session, two scalars for IBus.
  const std::string combining = "ae\xCC\x81" "b";
  struct Case {
    std::string text;
    std::int64_t cursor;
    std::int64_t expected;
  };
  // Out-of-range cursors are clamped to the text: 99 gives 4 and -2 gives 0. In the combining
  // text, cursor 2 lies after "a" and the accented e, which is 1 + 2 = 3 scalars.
  const std::vector<Case> cases = {
      {mixed, 3, 3}, {mixed, 4, 4}, {mixed, 99, 4}, {mixed, -2, 0}, {mixed, 0, 0},
      {combining, 2, 3}, {combining, 3, 4}, {"", 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IBusTextClientAdapter::selection(c.cursor, c.text), c.expected)
        << c.text << " cursor " << c.cursor;
  }
}

TEST(IBusTextClientAdapter, WritesUnderlinedMarkedTextAndCommits) {
  const auto context = std::make_shared<FakeIBusContext>("/c/1");
  IBusTextClientAdapter adapter(context);
  adapter.setPreedit("你a\xF0\x9F\x98\x80" "b", 3);
  adapter.commit("");
  adapter.commit("你好");
  adapter.clearPreedit();
  // The empty commit leaves no line. The underline covers the whole marked text, 0 to 4 in
  // scalars, not up to the caret at 3.
  EXPECT_EQ(context->take(),
            (Lines{"preedit 你a\xF0\x9F\x98\x80" "b cursor=3 underline=0-4", "commit 你好",
                   "preedit hidden"}));
  EXPECT_EQ(adapter.caretRectInScreen(), (Rect{120, 300, 1, 18}));
  EXPECT_EQ(adapter.bundleIdentifier(), "gtk3-im:gedit");
  EXPECT_EQ(adapter.processIdentifier(), 0);
}

// Two separate context objects with one path must give equal tokens, so a token cannot come from
// the object's identity in memory.
TEST(IBusTextClientAdapter, AddressTokensFollowTheObjectPath) {
  FakeIBusContext a("/org/freedesktop/IBus/InputContext_7");
  FakeIBusContext sameAgain("/org/freedesktop/IBus/InputContext_7");
  FakeIBusContext b("/org/freedesktop/IBus/InputContext_8");
  EXPECT_EQ(IBusTextClientAdapter::addressToken(a), IBusTextClientAdapter::addressToken(sameAgain));
  EXPECT_NE(IBusTextClientAdapter::addressToken(a), IBusTextClientAdapter::addressToken(b));
  EXPECT_GT(IBusTextClientAdapter::addressToken(a), 0);
}

TEST(IBusTextClientAdapter, AGoneClientGetsNothingAndGivesTheEmptyResult) {
  auto context = std::make_shared<FakeIBusContext>("/c/gone");
  // Text is present before the client goes, so the empty reads below come from its absence and not
  // from an empty field.
  context->surrounding = IBusClientContext::SurroundingText{"abc", 3, 3};
  IBusTextClientAdapter adapter(context);
  const std::int64_t token = adapter.addressToken();
  // This was the owning reference; from here on the adapter has no context to reach.
  context.reset();
  adapter.commit("x");
  adapter.setPreedit("x", 1);
  adapter.clearPreedit();
  EXPECT_EQ(adapter.caretRectInScreen(), Rect::zero());
  EXPECT_EQ(adapter.readPrecedingText(10), "");
  EXPECT_EQ(adapter.readFollowingText(10), "");
  // The token outlives the client, so it still identifies the adapter afterwards.
  EXPECT_EQ(adapter.addressToken(), token);
}

TEST(IBusTextClientAdapter, ReadsTheSurroundingTextAroundTheCaretOrSelection) {
  const auto context = std::make_shared<FakeIBusContext>("/c/1");
  IBusTextClientAdapter adapter(context);
  using Around = IBusClientContext::SurroundingText;
  struct Case {
    const char* what;
    std::optional<Around> around;
    std::int64_t maxChars;
    std::string before;
    std::string after;
  };
  const std::string text = "你好\xF0\x9F\x98\x80" "abc";  // 6 characters
  // A selection is left out of both sides, whichever end the cursor is on: cursor 4 and anchor 1
  // give the text before 1 and the text from 4. The limit keeps the characters nearest the caret,
  // and a limit of 0 reads nothing.
  const std::vector<Case> cases = {
      {"caret inside", Around{text, 3, 3}, 5, "你好\xF0\x9F\x98\x80", "abc"},
      {"limited", Around{text, 3, 3}, 2, "好\xF0\x9F\x98\x80", "ab"},
      {"caret at the start", Around{text, 0, 0}, 5, "", "你好\xF0\x9F\x98\x80" "ab"},
      {"caret at the end", Around{text, 6, 6}, 10, text, ""},
      {"selection forwards", Around{text, 4, 1}, 10, "你", "bc"},
      {"selection to the end", Around{text, 2, 6}, 10, "你好", ""},
      {"no limit", Around{text, 3, 3}, 0, "", ""},
      {"no surrounding text", std::nullopt, 10, "", ""},
  };
  for (const Case& c : cases) {
    // One adapter serves all rows, so it must read the context afresh on each call.
    context->surrounding = c.around;
    EXPECT_EQ(adapter.readPrecedingText(c.maxChars), c.before) << c.what;
    EXPECT_EQ(adapter.readFollowingText(c.maxChars), c.after) << c.what;
  }
}

}  // namespace
}  // namespace brevanto
