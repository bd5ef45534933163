/*
 * Checks the text helpers: UTF-8 decoding, grapheme clusters, normalization, trimming, character
 * properties, number parsing and escaping for a terminal. Most tests compare literal input with
 * exact output bytes, many of them written as hex escapes so that the encoding is visible. The
 * decoding tests cover the same kinds of malformed input twice, once for a whole string and once
 * for a single step at an offset. Only the number test changes process state, the numeric locale,
 * and it restores it at the end.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace brevanto::platform {
namespace {

// Builds a string from byte values, which avoids hex escapes that would swallow a following letter
// such as the A in 0xBD, 'A'.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A broken sequence becomes one U+FFFD for its longest well-formed start. E4 BD could begin a
// character, so both bytes give one mark; ED can't be followed by A0, so ED A0 80 gives three.
TEST(Utf8Decoding, ReplacesMaximalSubparts) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"abc", "abc"},
      {"你好", "你好"},
      {bytes({0x80}), fffd},                                  // lone continuation byte
      {bytes({0xC0, 0xAF}), fffd + fffd},                     // overlong lead is never valid
      {bytes({0xE4, 0xBD}), fffd},                            // truncated 3-byte sequence: one subpart
      {bytes({0xE4, 0xBD, 0x41}), fffd + "A"},                // broken then ASCII
      {bytes({0xED, 0xA0, 0x80}), fffd + fffd + fffd},        // surrogate: each byte
      {bytes({0xF4, 0x90, 0x80, 0x80}), fffd + fffd + fffd + fffd},  // above U+10FFFF
      {bytes({0xF0, 0x9F, 0x98}), fffd},                      // truncated 4-byte sequence
      {bytes({0xFF, 0x61}), fffd + "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.input), c.expected) << testing::PrintToString(c.input);
    // Lossy decoding leaves valid text unchanged, so equality serves as the expected validity.
    // This works because no input in the table contains U+FFFD itself.
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8Decoding, OneStepAtAnOffset) {
  struct Case {
    std::string_view bytes;
    char32_t scalar;
    // Bytes to move forward, at least 1 even for bad input, so that a walk through the text makes
    // progress.
    std::size_t length;
    bool valid;
    // Set only when the text ends inside a sequence that was good so far: E4 BD at the end is
    // truncated, while E4 BD followed by x is simply invalid.
    bool truncated;
  };
  const Case cases[] = {
      {"a", U'a', 1, true, false},
      {"\xC3\xA9x", U'\u00E9', 2, true, false},
      {"\xE4\xBD\xA0", U'\u4F60', 3, true, false},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true, false},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true, false},
      {"\xE4\xBD", U'\uFFFD', 2, false, true},         // cut by the end
      {"\xF0\x9F\x98", U'\uFFFD', 3, false, true},
      {"\xE4\xBDx", U'\uFFFD', 2, false, false},       // cut by a bad byte
      {"\x80", U'\uFFFD', 1, false, false},             // stray continuation
      {"\xC0\xAF", U'\uFFFD', 1, false, false},         // overlong lead
      {"\xE0\x80\x80", U'\uFFFD', 1, false, false},     // overlong
      {"\xED\xA0\x80", U'\uFFFD', 1, false, false},     // surrogate
      {"\xF4\x90\x80\x80", U'\uFFFD', 1, false, false}, // beyond U+10FFFF
      {"\xFF", U'\uFFFD', 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const Utf8Step step = decodeUtf8At(c.bytes, 0);
    EXPECT_EQ(step.scalar, c.scalar);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    EXPECT_EQ(step.truncated, c.truncated);
  }
  // An offset into the text, and the walk the lossy decoder makes.
  const std::string text = "a\xE4\xBD\xA0\xFF" "b";
  // The a is at offset 0, the three bytes of U+4F60 at 1 to 3, and the invalid byte at 4.
  EXPECT_EQ(decodeUtf8At(text, 1).scalar, U'\u4F60');
  EXPECT_EQ(decodeUtf8At(text, 4).length, 1u);
  // Decoding must also work at compile time.
  static_assert(decodeUtf8At("\xC3\xA9", 0).scalar == U'\u00E9');
}

TEST(Graphemes, ClustersFollowUnicodeRules) {
  EXPECT_TRUE(graphemeClusters("").empty());
  EXPECT_EQ(graphemeClusters("nihc"), (std::vector<std::string_view>{"n", "i", "h", "c"}));
  // CR LF is one cluster; below, a variation selector stays with the character before it.
  EXPECT_EQ(graphemeClusters("a\r\nb"), (std::vector<std::string_view>{"a", "\r\n", "b"}));
  EXPECT_EQ(graphemeClusters("中\xEF\xB8\x80国"), (std::vector<std::string_view>{"中\xEF\xB8\x80", "国"}));
  EXPECT_EQ(graphemeCount("e\xCC\x81x"), 2u);  // e + combining acute, x
  EXPECT_EQ(firstGrapheme("e\xCC\x81x"), "e\xCC\x81");
  EXPECT_EQ(firstGrapheme("ab"), "a");
  EXPECT_EQ(firstGrapheme(""), "");
  // Counts code points, not bytes: 1 + 3 + 4 bytes hold three of them.
  EXPECT_EQ(unicodeScalarCount("a你\xF0\x9F\x98\x80"), 3u);
}

TEST(Normalization, ComposesCanonically) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(nfc("u\xCC\x88"), "ü");
  EXPECT_EQ(nfc("你好"), "你好");
}

TEST(Normalization, CompatibilityFormsBecomeAscii) {
  EXPECT_EQ(nfkc("，：！１Ａ"), ",:!1A");
  EXPECT_EQ(nfkc("。、"), "。、") << "ideographic full stop and comma stay";
}

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trimWhitespace(" \t\n 你好 世界\u3000\r\n"), "你好 世界");
  EXPECT_EQ(trimWhitespace("\u2028\u00A0"), "");
  EXPECT_EQ(trimWhitespace(""), "");
  EXPECT_EQ(trimWhitespace("x"), "x");
  // The bad byte also comes out as it went in, not replaced by U+FFFD.
  EXPECT_EQ(trimWhitespace(" \xFF "), "\xFF") << "invalid bytes are not white space";
}

TEST(Properties, LettersNumbersAndCase) {
  EXPECT_TRUE(isAlphabetic(U'中'));
  EXPECT_TRUE(isAlphabetic(U'a'));
  EXPECT_FALSE(isAlphabetic(U'，'));
  EXPECT_TRUE(isNumeric(U'7'));
  // The Han digit three counts because it has a numeric value in Unicode, not only the decimal
  // digits.
  EXPECT_TRUE(isNumeric(U'三'));
  EXPECT_FALSE(isNumeric(U'x'));
  EXPECT_TRUE(isWhitespace(U'\u3000'));
  EXPECT_EQ(asciiLowercased("NASA iPhone"), "nasa iphone");
  EXPECT_EQ(lowercased("ÀB"), "àb");
}

TEST(ParseDouble, PosixSemanticsWhateverTheLocale) {
  // A locale with a decimal comma must not change what a data file means.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous != nullptr ? previous : "C";
  // If this locale is not installed, setlocale changes nothing, and the expectations below hold
  // just the same.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(parseDouble("3.5"), 3.5);
  EXPECT_EQ(parseDouble("-2e3"), -2000.0);
  EXPECT_EQ(parseDouble("+7"), 7.0);
  EXPECT_EQ(parseDouble("0x10"), 16.0);
  EXPECT_EQ(parseDouble(""), std::nullopt);
  // strtod would skip a leading space and stop at a trailing one; here the whole text has to be
  // the number.
  EXPECT_EQ(parseDouble(" 5"), std::nullopt);
  EXPECT_EQ(parseDouble("5 "), std::nullopt);
  EXPECT_EQ(parseDouble("3,5"), std::nullopt);
  // The view is three bytes long with a zero in the middle, so parsing must not stop there and
  // return 1. The literal is split because \02 would be read as a single octal escape.
  EXPECT_EQ(parseDouble(std::string_view("1\0" "2", 3)), std::nullopt);
  // NaN is not equal to itself, so it can't be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*parseDouble("nan")));
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PrintableForTerminal, ShowsControlsAndBidiOverridesAsEscapes) {
  const struct {
    std::string_view raw;
    std::string_view shown;
  } cases[] = {
      {"\x1b]0;TITLE\x07", "\\u{1B}]0;TITLE\\u{7}"},
      {"a\r\nb", "a\\u{D}\\u{A}b"},
      {"\xc2\x9b" "31m", "\\u{9B}31m"},
      {"\xe2\x80\xae" "txt.exe", "\\u{202E}txt.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
      {"\xff", "\xef\xbf\xbd"},
      {"你好 Brevanto", "你好 Brevanto"},
  };
  for (const auto& c : cases) EXPECT_EQ(printableForTerminal(c.raw), c.shown) << c.raw;
}

}  // namespace
}  // namespace brevanto::platform
