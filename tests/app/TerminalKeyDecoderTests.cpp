#include "app/terminal/TerminalKeyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/terminal/KeyScript.h"

namespace brevanto::terminal {
namespace {

using Names = std::vector<std::string>;

Names names(const std::vector<Keystroke>& keys) {
  Names out;
  for (const Keystroke& key : keys) out.push_back(key.name);
  return out;
}

// Everything the bytes give, with the pause that ends a lone Escape.
Names decodeAll(const std::vector<std::string>& chunks) {
  TerminalKeyDecoder decoder;
  Names out;
  for (const std::string& chunk : chunks) {
    const Names got = names(decoder.feed(chunk));
    out.insert(out.end(), got.begin(), got.end());
  }
  const Names rest = names(decoder.flush());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_FALSE(decoder.hasPending());
  return out;
}

TEST(TerminalKeyDecoderTest, BytesBecomeKeys) {
  struct Case {
    std::vector<std::string> chunks;
    Names expected;
  };
  const std::vector<Case> cases = {
      {{"nihc,wode "}, {"n", "i", "h", "c", ",", "w", "o", "d", "e", "{space}"}},
      {{"A!~"}, {"A", "!", "~"}},
      {{"\r\n\t"}, {"{return}", "{return}", "{tab}"}},
      {{"\x7f\x08"}, {"{delete}", "{delete}"}},
      {{"\x03\x01\x1a"}, {"{ctrl-c}", "{ctrl-a}", "{ctrl-z}"}},
      // Ctrl-T and F12 stand in for a lone Shift press.
      {{"\x14", "\x1b[24~"}, {"{shift}", "{shift}"}},
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {"{up}", "{down}", "{right}", "{left}"}},
      {{"\x1bOA\x1bOB\x1bOM"}, {"{up}", "{down}", "{kpenter}"}},
      {{"\x1b[1;5A\x1b[1;2B\x1b[1;3D"}, {"{ctrl-up}", "{shift-down}", "{alt-left}"}},
      {{"\x1b[H\x1b[F\x1b[1~\x1b[4~"}, {"{home}", "{end}", "{home}", "{end}"}},
      {{"\x1b[3~\x1b[5~\x1b[6~\x1b[2~"}, {"{fdelete}", "{pageup}", "{pagedown}", "{insert}"}},
      {{"\x1bOP\x1b[15~\x1b[23~\x1b[24;5~"}, {"{f1}", "{f5}", "{f11}", "{ctrl-f12}"}},
      {{"\x1b[Z"}, {"{shift-tab}"}},
      {{"\x1b"}, {"{esc}"}},
      {{"\x1b\x1b"}, {"{esc}", "{esc}"}},
      {{"\x1b", "\x1b"}, {"{esc}", "{esc}"}},
      // Escape and the next key typed fast arrive in one read: both keys.
      {{"\x1b" "a\x1b\r\x1b\x7f"}, {"{esc}", "a", "{esc}", "{return}", "{esc}", "{delete}"}},
      {{"\x1b", "a"}, {"{esc}", "a"}},
      {{"\x1b" "你"}, {"{esc}", "你"}},
      {{"\x1b["}, {"{esc}", "["}},
      {{"\x1bO"}, {"{esc}", "O"}},
      {{"\x1b[a\x1bOa"}, {"{esc}", "[", "a", "{esc}", "O", "a"}},
      // A sequence split over reads is one key.
      {{"\x1b[", "1;5", "A"}, {"{ctrl-up}"}},
      // A cut sequence: Escape, then its bytes as keys.
      {{"\x1b[1;"}, {"{esc}", "[", "1", ";"}},
      // Sequences that are no key are dropped: mouse reports, paste marks,
      // unknown numbers.
      {{"\x1b[<0;3;4Ma\x1b[200~b\x1b[99~c"}, {"a", "b", "c"}},
      // Text outside ASCII, also when a read splits a character.
      {{"你好"}, {"你", "好"}},
      {{"\xe4\xbd", "\xa0"}, {"你"}},
      {{"\xff" "a"}, {"\xEF\xBF\xBD", "a"}},
      {{"\xe4\xbd"}, {"\xEF\xBF\xBD"}},
      {{"\xe4\xbd" "a"}, {"\xEF\xBF\xBD", "a"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& chunk : c.chunks) shown += "[" + chunk + "]";
    EXPECT_EQ(decodeAll(c.chunks), c.expected) << shown;
  }
}

TEST(TerminalKeyDecoderTest, AnEscapeWaitsForWhatFollows) {
  TerminalKeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.hasPending());
  EXPECT_EQ(names(decoder.feed("[B")), (Names{"{down}"}));
  EXPECT_FALSE(decoder.hasPending());
  EXPECT_TRUE(decoder.flush().empty());
}

TEST(TerminalKeyDecoderTest, DecodedKeysAreTheScriptsKeys) {
  // The front end and the scripted mode hand the session the same events.
  TerminalKeyDecoder decoder;
  const std::vector<Keystroke> decoded =
      decoder.feed("aA!\r\x7f\x03\x14\x1b[1;5B\x1bOM\xe4\xbd\xa0 ");
  EXPECT_EQ(decoded, KeyScript::parse("aA!{return}{delete}{ctrl-c}{shift}{ctrl-down}{kpenter}你 "));
}

TEST(TerminalKeyDecoderTest, ALongRunWithoutAFinalByteIsNotHeldForever) {
  TerminalKeyDecoder decoder;
  const std::string noise = "\x1b[" + std::string(100, '1');
  const std::vector<Keystroke> keys = decoder.feed(noise);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front().name, "{esc}");
  EXPECT_EQ(keys.size(), 1U + 1U + 100U);
  EXPECT_FALSE(decoder.hasPending());
}

}  // namespace
}  // namespace brevanto::terminal
