/*
 * Checks how a key script becomes keystrokes and how a bad script is refused. Scripts sit in
 * tables and go through KeyScript::parse, whose result is compared at one of three depths: the
 * names of the keystrokes, the key events inside them, or the ParseError thrown. A further test
 * feeds the names back into the parser, which ties the spelling used for output to the spelling
 * accepted as input. The tests share no state, so their order does not matter.
 */
#include "app/terminal/KeyScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevanto::terminal {
namespace {

// Keeps the names only, so a table row can be plain strings. A keystroke with the right name but a
// wrong code or modifier passes here; KeysCarryThePlatformsCodesAndModifiers compares the events.
std::vector<std::string> names(const std::vector<Keystroke>& keys) {
  std::vector<std::string> out;
  for (const Keystroke& key : keys) out.push_back(key.name);
  return out;
}

using Names = std::vector<std::string>;

// A name need not repeat the script: "{shift-a}" comes back as "A", while "{shift-tab}" keeps its
// modifier. "a\nb\r\nc{{}" gives five keys, since the "\n" and the "\r\n" vanish and "{{" counts
// as one key, still named "{{".
TEST(KeyScriptTest, CharactersAndNamedKeys) {
  struct Case {
    std::string script;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"nihc,wode ", {"n", "i", "h", "c", ",", "w", "o", "d", "e", "{space}"}},
      {"{space}{return}{delete}{shift}{esc}",
       {"{space}", "{return}", "{delete}", "{shift}", "{esc}"}},
      // Aliases come back in their canonical spelling.
      {"{enter}{bs}{backspace}{escape}{control-c}{opt-x}",
       {"{return}", "{delete}", "{delete}", "{esc}", "{ctrl-c}", "{alt-x}"}},
      // Line breaks are left out; "{{" is the brace; a lone "}" is itself.
      {"a\nb\r\nc{{}", {"a", "b", "c", "{{", "}"}},
      {"Win10", {"W", "i", "n", "1", "0"}},
      {"你好", {"你", "好"}},
      {"{shift-a}{shift-tab}{ctrl-alt-up}{ctrl--}",
       {"A", "{shift-tab}", "{ctrl-alt-up}", "{ctrl--}"}},
      {"{shift-press}{shift-release}{click}", {"{shift-press}", "{shift-release}", "{click}"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(KeyScript::parse(c.script)), c.expected) << c.script;
  }
}

TEST(KeyScriptTest, EveryNameReadsBackAsItsKey) {
  // The transcript names keys as the script spells them, so a transcript's
  // keys can be replayed.
  const std::vector<Keystroke> keys = KeyScript::parse(
      "aZ!{{}{space}{return}{kpenter}{tab}{delete}{fdelete}{esc}{up}{down}{left}{right}"
      "{home}{end}{pageup}{pagedown}{insert}{f1}{f12}{shift}{shift-press}{shift-release}"
      "{click}{ctrl-c}{alt-a}{cmd-v}{ctrl-up}{shift-tab}{alt-lbrace}{ctrl-space}你");
  for (const Keystroke& key : keys) {
    const std::vector<Keystroke> again = KeyScript::parse(key.name);
    // Must stop the test on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(again.size(), 1U) << key.name;
    EXPECT_EQ(again.front(), key) << key.name;
  }
}

// The offset points at the opening brace, not at the name: "ab{foo}" gives 2. The name is reported
// without its braces, so "{}" gives an empty one.
TEST(KeyScriptTest, MalformedScriptsAreTypedErrors) {
  struct Case {
    std::string script;
    KeyScript::ParseError expected;
  };
  const std::vector<Case> cases = {
      {"ab{foo}", KeyScript::ParseError::unknownKeyName("foo", 2)},
      {"{}", KeyScript::ParseError::unknownKeyName("", 0)},
      {"{ctrl-}", KeyScript::ParseError::unknownKeyName("ctrl-", 0)},
      {"{ab", KeyScript::ParseError::unterminatedKeyName(0)},
      {"x{space", KeyScript::ParseError::unterminatedKeyName(1)},
  };
  for (const Case& c : cases) {
    try {
      KeyScript::parse(c.script);
      // Reached only when parse returns normally. The result is dropped, as the throw is what
      // counts.
      ADD_FAILURE() << "no error for " << c.script;
    } catch (const KeyScript::ParseError& error) {
      EXPECT_EQ(error, c.expected) << c.script;
    }
  }
  EXPECT_STREQ(KeyScript::ParseError::unknownKeyName("foo", 2).what(),
               "key script: unknown key {foo} at offset 2");
}

// The offset counts characters of the script text, neither bytes nor keys. In "{space}你\x80" the
// seven characters of "{space}" and the one of "你" make 8, although the bad byte is at byte 10 and
// only two keys come before it.
TEST(KeyScriptTest, InvalidUtf8IsRefusedAtItsCharacter) {
  struct Case {
    std::string script;
    std::size_t characters;  // whole characters before the bad bytes
  };
  // "\xc0\xaf" and "ab" are separate literals because a hex escape swallows each hex digit that
  // follows; joined, "\xafab" would be read as one escape.
  const std::vector<Case> cases = {
      {"a\xff", 1},
      {"你好\xe4\xbd", 2},        // a sequence cut short at the end
      {"\xc0\xaf" "ab", 0},       // an overlong "/"
      {"ab\xed\xa0\x80", 2},     // a surrogate
      {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
      {"{space}你\x80", 8},
  };
  for (const Case& c : cases) {
    try {
      KeyScript::parse(c.script);
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const KeyScript::ParseError& error) {
      EXPECT_EQ(error.kind(), KeyScript::ParseError::Kind::invalidUtf8) << c.script;
      EXPECT_EQ(error.offset(), c.characters) << c.script;
    }
  }
  // The message counts from one, so offset 2 reads "character 3". The unknown key message prints
  // its offset unchanged.
  EXPECT_STREQ(KeyScript::ParseError::invalidUtf8(2).what(),
               "key script: not valid UTF-8 at character 3");
  // The counterpart of the refused rows: a valid four-byte sequence is accepted and stays one key.
  EXPECT_EQ(names(KeyScript::parse("你\xf0\x9f\x98\x80")), (Names{"你", "\xf0\x9f\x98\x80"}));
}

// Of the two texts in an event, the first has Control applied and the second has not: "{ctrl-c}"
// carries "\x03" and then "c". Shift shows in both, as "A" does, and Command changes neither.
TEST(KeyScriptTest, KeysCarryThePlatformsCodesAndModifiers) {
  struct Case {
    std::string script;
    KeyEvent expected;
  };
  using K = KeyEvent::Kind;
  const KeyModifiers none;
  const std::vector<Case> cases = {
      {"n", KeyEvent(K::keyDown, 45, "n", "n", none)},
      {"A", KeyEvent(K::keyDown, 0, "A", "A", KeyModifiers::shift)},
      {"!", KeyEvent(K::keyDown, 18, "!", "!", KeyModifiers::shift)},
      {"=", KeyEvent(K::keyDown, 24, "=", "=", none)},
      {"{space}", KeyEvent(K::keyDown, 49, " ", " ", none)},
      {"{return}", KeyEvent(K::keyDown, 36, "\r", "\r", none)},
      {"{kpenter}", KeyEvent(K::keyDown, 76, "\x03", "\x03", none)},
      {"{tab}", KeyEvent(K::keyDown, 48, "\t", "\t", none)},
      {"{delete}", KeyEvent(K::keyDown, 51, "\x7f", "\x7f", none)},
      {"{esc}", KeyEvent(K::keyDown, 53, "\x1b", "\x1b", none)},
      {"{down}", KeyEvent(K::keyDown, 125, "\xEF\x9C\x81", "\xEF\x9C\x81", KeyModifiers::function)},
      {"{up}", KeyEvent(K::keyDown, 126, "\xEF\x9C\x80", "\xEF\x9C\x80", KeyModifiers::function)},
      {"{ctrl-c}", KeyEvent(K::keyDown, 8, "\x03", "c", KeyModifiers::control)},
      {"{cmd-a}", KeyEvent(K::keyDown, 0, "a", "a", KeyModifiers::command)},
      {"你", KeyEvent(K::keyDown, 10, "你", "你", none)},
      {"{click}", KeyEvent(K::mouseDown, 0)},
  };
  for (const Case& c : cases) {
    const std::vector<Keystroke> keys = KeyScript::parse(c.script);
    ASSERT_EQ(keys.size(), 1U) << c.script;
    // An ordinary key is one event, with no matching key up. This also guards the index below.
    ASSERT_EQ(keys[0].events.size(), 1U) << c.script;
    EXPECT_EQ(keys[0].events[0], c.expected) << c.script;
  }

  // A lone Shift: Shift down, then nothing held; no texts.
  const std::vector<Keystroke> shift = KeyScript::parse("{shift}");
  ASSERT_EQ(shift.size(), 1U);
  // Compares the whole list, so the order counts: the same key code twice, first with Shift held
  // and then with no modifier.
  EXPECT_EQ(shift[0].events,
            (std::vector<KeyEvent>{
                KeyEvent(K::flagsChanged, 56, std::nullopt, std::nullopt, KeyModifiers::shift),
                KeyEvent(K::flagsChanged, 56, std::nullopt, std::nullopt, none)}));
}

}  // namespace
}  // namespace brevanto::terminal
