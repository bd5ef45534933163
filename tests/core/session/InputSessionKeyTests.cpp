// Key handling: punctuation outside a composition, paging, candidate digits,
// modifiers, Delete and Escape, English tokens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

// "C:keys|E:raw=pinned".
std::string partsOf(const InputSession& session) {
  // Joins the parts in order, so ni followed by an open Hello reads C:ni|E:Hello. The pinned
  // spelling is added only if there is one, which keeps a pinned token distinct from the same
  // token unpinned.
  std::string out;
  for (const InputSession::Part& part : session.parts()) {
    if (!out.empty()) out += '|';
    out += part.isChinese() ? "C:" : "E:";
    out += part.text();
    if (part.pinned()) out += "=" + *part.pinned();
  }
  return out;
}

Lines commits(const Lines& lines) { return linesStartingWith(lines, {"client.commit"}); }

KeyEvent deleteKey() { return specialKey(SpecialKeyCode::deleteKey); }
KeyEvent space() { return specialKey(SpecialKeyCode::space); }

TEST(InputSessionKeys, PunctuationOutsideACompositionKeepsNumbersASCII) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    Lines commits;
  };
  // The digits give no commit line of their own, but the session remembers them: a full stop or
  // colon after one stays ASCII. Deleting that full stop is taken as a wish for the other form, so
  // the next one is mapped. Quotes alternate even though each is committed separately.
  const std::vector<Case> cases = {
      {"a full stop after a digit", {keyDown('3'), keyDown('.')}, {"client.commit ."}},
      {"a time",
       {keyDown('1'), keyDown('0'), keyDown(':'), keyDown('3'), keyDown('0')},
       {"client.commit :"}},
      {"a full stop deleted right after it went out comes back mapped",
       {keyDown('3'), keyDown('.'), deleteKey(), keyDown('.')},
       {"client.commit .", "client.commit 。"}},
      {"a full stop with nothing before it", {keyDown('.')}, {"client.commit 。"}},
      {"a full stop after a commit",
       {keyDown('n'), keyDown('i'), space(), keyDown('.')},
       {"client.commit 你", "client.commit 。"}},
      {"quotes pair across commits",
       {keyDown('"'), keyDown('"'), keyDown('"')},
       {"client.commit “", "client.commit ”", "client.commit “"}},
      {"a comma after a digit is still mapped", {keyDown('3'), keyDown(',')}, {"client.commit ，"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    for (const KeyEvent& key : c.keys) h.press(key);
    EXPECT_EQ(commits(h.take()), c.commits);
    // A mark typed outside a composition goes out directly and must not start one.
    EXPECT_FALSE(h.session->isComposing());
  }

  // Inside a composition the mark is appended in its mapped form.
  SessionHarness h;
  h.attach();
  h.type("3a.");
  // The 3 came before the composition and is not part of it. The full stop follows a letter, so it
  // is mapped and waits in the buffer.
  EXPECT_EQ(h.session->rawBuffer(), "a。");
  EXPECT_EQ(commits(h.take()), Lines{});
}

// yi has 14 words, shown six to a page: two full pages and one of two. The page label counts from
// zero, so the last page is 2/3. The first row keeps showing 一 on each page.
TEST(InputSessionKeys, PagingTurnsWithinTheWordListAndRedrawsOnlyOnChange) {
  SessionHarness h;
  h.attach();
  h.type("yi");
  h.take();

  const std::string page0 = "一|以|已|意|义|亿";
  const std::string page1 = "易|医|移|依|衣|疑";
  // The equals sign and the down arrow both turn forward; minus and the up arrow turn back.
  EXPECT_TRUE(h.press(keyDown('=')));
  EXPECT_EQ(h.take(), Lines{shown("unavailable", "一", page1, "", "1/3")});
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::downArrow)));
  EXPECT_EQ(h.take(), Lines{shown("unavailable", "一", "艺|忆", "", "2/3")});
  // Past the last page and before the first: consumed, no redraw.
  EXPECT_TRUE(h.press(keyDown('=')));
  EXPECT_EQ(h.take(), Lines{});
  EXPECT_TRUE(h.press(keyDown('-')));
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::upArrow)));
  // Two steps back give two redraws, ending on page 0.
  EXPECT_EQ(h.take(), (Lines{shown("unavailable", "一", page1, "", "1/3"),
                             shown("unavailable", "一", page0, "", "0/3")}));
  EXPECT_TRUE(h.press(keyDown('-')));
  EXPECT_EQ(h.take(), Lines{});

  // A digit picks from the page on screen.
  h.press(keyDown('='));
  // On page 1 the digit 1 means the seventh word of the list, 易, and not the first word 一.
  h.press(keyDown('1'));
  EXPECT_EQ(h.client->document(), "易");
}

TEST(InputSessionKeys, KeysThatDoNotPageFinaliseOrAppend) {
  {
    SCOPED_TRACE("Shift+= types a plus, which has no mapping");
    SessionHarness h;
    h.attach();
    h.type("yi");
    // The sentence is committed first and the key is then left to the field, so the plus lands
    // after 一.
    EXPECT_FALSE(h.press(keyDown('+')));
    EXPECT_EQ(h.client->document(), "一");
  }
  {
    SCOPED_TRACE("Control+Down finalises and passes the key on");
    SessionHarness h;
    h.attach();
    h.type("yi");
    // With Control held the arrow no longer pages, unlike the plain arrow.
    EXPECT_FALSE(h.press(specialKey(SpecialKeyCode::downArrow, KeyModifiers::control)));
    EXPECT_EQ(h.client->document(), "一");
  }
  {
    SCOPED_TRACE("brackets page only when switched on");
    SessionHarness h;
    h.attach();
    h.type("yi]");
    // With the switch off, the bracket is ordinary punctuation and joins the buffer in its mapped
    // form.
    EXPECT_EQ(h.session->rawBuffer(), "yi】");
    h.press(specialKey(SpecialKeyCode::escape));
    // The option is changed on the running session, between two compositions, and takes effect
    // without making a new one.
    h.options().bracketPaging = true;
    h.type("yi");
    h.take();
    EXPECT_TRUE(h.press(keyDown(']')));
    EXPECT_TRUE(h.press(keyDown(']')));
    EXPECT_TRUE(h.press(keyDown('[')));
    // While they page, the brackets must leave no mark in the buffer.
    EXPECT_EQ(h.session->rawBuffer(), "yi");
    EXPECT_EQ(h.take(), (Lines{shown("unavailable", "一", "易|医|移|依|衣|疑", "", "1/3"),
                               shown("unavailable", "一", "艺|忆", "", "2/3"),
                               shown("unavailable", "一", "易|医|移|依|衣|疑", "", "1/3")}));
  }
}

TEST(InputSessionKeys, CandidateDigitsPickSlotsAndAreAlwaysConsumed) {
  struct Case {
    char digit;
    std::string document;
    bool composing;
  };
  // nihc shows the sentence row (digit 0) and the words 你好 你 泥 (digits 1 to 3).
  const std::vector<Case> cases = {
      {'0', "你好", false},  // the recommended sentence
      {'1', "你好", false},  // the first word covers every key
      {'3', "泥", true},     // a partial pick
      {'5', "", true},       // an empty slot
      {'9', "", true},       // slot 10 never exists
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.digit));
    SessionHarness h;
    h.attach();
    h.type("nihc");
    // Digits without a slot are consumed too; otherwise a stray digit would land in the field in
    // the middle of a composition.
    EXPECT_TRUE(h.press(keyDown(c.digit)));
    // 泥 covers just ni, so hc remains and composing goes on. 你好 covers all four keys, so digits 0
    // and 1 both end the composition.
    EXPECT_EQ(h.client->document(), c.document);
    EXPECT_EQ(h.session->isComposing(), c.composing);
  }
}

TEST(InputSessionKeys, ControlAndOptionLeaveTheSpecialKeysAloneButCommandFinalises) {
  const KeyModifiers control = KeyModifiers::control;
  const KeyModifiers option = KeyModifiers::option;
  struct Case {
    const char* name;
    KeyEvent key;
    bool consumed;
    std::string document;
  };
  // Space, Return and Escape act as they do without Control or Option. A letter with Command or
  // Option, or Tab, belongs to the application: the sentence is committed first, so the shortcut
  // meets finished text, and the key is passed on.
  const std::vector<Case> cases = {
      {"Control+Space commits the sentence", specialKey(SpecialKeyCode::space, control), true,
       "你好"},
      {"Option+Return commits the letters", specialKey(SpecialKeyCode::returnKey, option), true,
       "nihc"},
      {"keypad Enter commits the letters", specialKey(SpecialKeyCode::keypadEnter), true, "nihc"},
      {"Control+Escape cancels", specialKey(SpecialKeyCode::escape, control), true, ""},
      {"Command+C finalises and passes", keyDown('c', KeyModifiers::command), false, "你好"},
      {"Option+n finalises and passes", keyDown('n', option), false, "你好"},
      {"Tab finalises and passes", specialKey(SpecialKeyCode::tab), false, "你好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    h.type("nihc");
    EXPECT_EQ(h.press(c.key), c.consumed);
    EXPECT_EQ(h.client->document(), c.document);
    // Whether the key is consumed or passed on, none of these cases leaves keys behind.
    EXPECT_FALSE(h.session->isComposing());
  }
}

TEST(InputSessionKeys, ForwardDeleteLeavesTheCompositionAlone) {
  SessionHarness h;
  h.attach();
  h.type("yi");
  h.take();
  // The key is consumed so that it cannot delete field text behind the caret while keys are being
  // composed. Nothing changes, so nothing is redrawn.
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::forwardDelete)));
  EXPECT_EQ(h.session->rawBuffer(), "yi");
  EXPECT_EQ(h.client->document(), "");
  EXPECT_EQ(h.take(), Lines{});
  // With nothing composed it is the field's key.
  h.press(specialKey(SpecialKeyCode::escape));
  EXPECT_FALSE(h.press(specialKey(SpecialKeyCode::forwardDelete)));
}

TEST(InputSessionKeys, DeleteTakesADoubledMarkWholeAndUndoesQuotes) {
  SessionHarness h;
  h.attach();
  // The caret sign maps to a mark of two characters, and one Delete must remove both, or half a
  // mark would remain.
  h.type("ni^");
  EXPECT_EQ(h.session->rawBuffer(), "ni……");
  h.press(deleteKey());
  EXPECT_EQ(h.session->rawBuffer(), "ni");

  h.type("__");
  EXPECT_EQ(h.session->rawBuffer(), "ni————");
  h.press(deleteKey());
  // Two underscores made two doubled dashes; Delete takes one pair and leaves the other.
  EXPECT_EQ(h.session->rawBuffer(), "ni——");
  h.press(deleteKey());

  h.type("\"");
  EXPECT_EQ(h.session->rawBuffer(), "ni“");
  h.press(deleteKey());
  // Deleting the opening quote also turns the quote state back. Otherwise the next quote key would
  // give a closing mark with no opening one.
  EXPECT_EQ(h.session->quotes(), PunctuationTable::QuoteState::initial());
  h.type("\"");
  EXPECT_EQ(h.session->rawBuffer(), "ni“");

  // Escape drops everything and undoes the quote it held.
  h.take();
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::escape)));
  EXPECT_EQ(h.session->quotes(), PunctuationTable::QuoteState::initial());
  EXPECT_EQ(h.take(),
            (Lines{"client.clearPreedit", "engine.updateContext before= after=", "renderer.hide"}));

  // The last Delete ends the composition without converting.
  h.type("n");
  h.take();
  EXPECT_TRUE(h.press(deleteKey()));
  // There is no conversion or redraw between the key and the clearing, since no keys are left to
  // convert.
  EXPECT_EQ(h.take(),
            (Lines{"client.clearPreedit", "engine.updateContext before= after=", "renderer.hide"}));
  // With nothing composed, Delete belongs to the field again.
  EXPECT_FALSE(h.press(deleteKey()));
  EXPECT_EQ(h.client->document(), "");
}

TEST(InputSessionKeys, EnglishTokensCloseWhenTheNextLetterBreaksAwayFromEveryWord) {
  struct Case {
    const char* typed;
    std::string parts;
    bool open;
  };
  // In Hellow no word goes on with w, so the token closes as Hello and w becomes the first Chinese
  // key. In Papersx the x fits no word after Papers, and the token falls back to Paper, so the s
  // moves over and the keys are sx.
  const std::vector<Case> cases = {
      {"Hell", "E:Hell", true},
      {"Hello", "E:Hello", true},
      {"Hellow", "E:Hello|C:w", false},
      {"Papersx", "E:Paper|C:sx", false},  // a plural closes before its "s"
      {"Jsonx", "E:Json|C:x", false},
      {"HelloB", "E:HelloB", true},  // a capital never closes a token
      {"Win10", "E:Win10", true},    // digits extend a token instead of picking
      {"Win10x", "E:Win10x", true},  // a token with digits is never judged
      {"niHello", "C:ni|E:Hello", true},
      {"ni,Hello", "C:ni，|E:Hello", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionHarness h;
    h.attach();
    h.type(c.typed);
    EXPECT_EQ(partsOf(*h.session), c.parts);
    // Open means that the next letter may still join the token; once Chinese keys follow, it is
    // closed.
    EXPECT_EQ(h.session->isTypingEnglishToken(), c.open);
  }

  SessionHarness h;
  h.attach();
  // The n has closed Hello and begun a syllable, which the i completes as ni.
  h.type("Hellon");
  h.take();
  h.type("i");
  h.press(space());
  // The cursor stands after eight characters: five of Hello, the separator and ni. The commit has
  // a span for 你 alone, and it counts from the start of its own keys, not from the start of Hello.
  EXPECT_EQ(h.take(), (Lines{
                          "client.setPreedit Hello'ni cursor=8",
                          shown("unavailable", "Hello你", "你|泥"),
                          "client.commit Hello你",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit Hello你 spans=[你:ni:0-2] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
}

TEST(InputSessionKeys, SpaceClosesAnOpenTokenAndCommitsItInItsCanonicalCasing) {
  SessionHarness h;
  h.attach();
  h.type("Json");
  h.take();
  // One Space does both steps. Closing the token redraws it as JSON, with the typed spelling as
  // the alternative, and the commit follows in the same key press.
  EXPECT_TRUE(h.press(space()));
  EXPECT_EQ(h.take(), (Lines{
                          "client.setPreedit JSON cursor=4",
                          shown("unavailable", "JSON", "Json"),
                          "client.commit JSON",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit JSON spans=[] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
}

TEST(InputSessionKeys, TheAsTypedSpellingIsOfferedOnceTheTokenIsClosedAndCanBePinned) {
  SessionHarness h;
  h.attach();
  // The x closes the token and the Delete then removes the x. This reaches a closed token that is
  // still being composed, which Space cannot do because it commits.
  h.type("Jsonx");
  h.take();
  h.press(deleteKey());
  EXPECT_EQ(partsOf(*h.session), "E:Json");
  EXPECT_FALSE(h.session->isTypingEnglishToken());
  EXPECT_EQ(h.take(),
            (Lines{"client.setPreedit JSON cursor=4", shown("unavailable", "JSON", "Json")}));

  // Digit 1 is the first word: the as-typed spelling, pinned; still composing.
  EXPECT_TRUE(h.press(keyDown('1')));
  EXPECT_EQ(partsOf(*h.session), "E:Json=Json");
  // After the pin the typed spelling is the sentence itself, so the word list has no alternative
  // left to offer.
  EXPECT_EQ(h.take(), (Lines{"client.setPreedit Json cursor=4", shown("unavailable", "Json", "")}));

  // Delete reopens the token and forgets the pin.
  h.press(deleteKey());
  EXPECT_EQ(partsOf(*h.session), "E:Jso");
  EXPECT_TRUE(h.session->isTypingEnglishToken());
  h.type("n");
  h.press(space());
  // The retyped token comes out as JSON, which proves that the earlier pin did not survive the
  // Delete.
  EXPECT_EQ(h.client->document(), "JSON");

  // Pinned, Space keeps the spelling as typed.
  h.type("Jsonx");
  h.press(deleteKey());
  h.press(keyDown('1'));
  h.press(space());
  // The field still holds the first JSON, so the pinned Json is added behind it.
  EXPECT_EQ(h.client->document(), "JSONJson");
}

TEST(InputSessionKeys, ShiftWithALetterStartsATokenOnlyOutsideEnglishMode) {
  SessionHarness h;
  h.attach();
  // The capital opens an English token at once, with no Chinese keys before it.
  EXPECT_TRUE(h.press(keyDown('A')));
  EXPECT_EQ(partsOf(*h.session), "E:A");
  EXPECT_TRUE(h.session->isTypingEnglishToken());

  // Caps Lock without Shift types keys, not a token.
  h.press(specialKey(SpecialKeyCode::escape));
  // The event is built by hand to carry a capital N with Caps Lock as its one modifier. The
  // session must judge by the modifier and not by the case of the letter, and it stores the plain
  // n as a key.
  EXPECT_TRUE(
      h.press(KeyEvent(KeyEvent::Kind::keyDown, keyCodeOf('n'), "N", "n", KeyModifiers::capsLock)));
  EXPECT_EQ(partsOf(*h.session), "C:n");
}

}  // namespace
}  // namespace brevanto::testing
