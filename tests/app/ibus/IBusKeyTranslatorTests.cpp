/*
 * Feeds single IBus key presses to an IBusKeyTranslator and compares what comes back with the
 * session's KeyEvent, or with nothing where the event is to be dropped. The table test takes a new
 * translator for each row, so it covers the stateless mapping of keys, text and modifiers. The
 * second test keeps one translator across calls, because telling a repeat from a first press
 * depends on the events before it.
 */
#include <gtest/gtest.h>
#include <ibus.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ibus/IBusKeyTranslator.h"

namespace brevanto {
namespace {

constexpr KeyModifiers kNone{};

struct Case {
  const char* what;
  IBusKeyPress press;
  std::optional<KeyEvent> expected;
};

// Without `base`, the text ignoring modifiers equals the text. Control letters need both:
// control-c types "\x03" while its base stays "c".
KeyEvent down(std::uint16_t code, std::string text, KeyModifiers modifiers = {},
              std::optional<std::string> base = std::nullopt) {
  // Copied before the call below moves `text` away; both arguments would otherwise draw on one
  // string.
  std::string ignoring = base ? *base : text;
  return KeyEvent(KeyEvent::Kind::keyDown, code, std::move(text), std::move(ignoring), modifiers,
                  false);
}

// `after` is the modifier state once the key has acted, while the mask IBus sends is the state
// before it. Releasing control with shift held arrives as control plus shift and is expected to
// give shift alone.
KeyEvent changed(std::uint16_t code, KeyModifiers after) {
  return KeyEvent(KeyEvent::Kind::flagsChanged, code, std::nullopt, std::nullopt, after, false);
}

TEST(IBusKeyTranslator, TurnsEachKindOfIBusEventIntoTheSessionsEvent) {
  // Text follows the keyval, not the modifiers: caps lock with shift on IBUS_KEY_a stays "a". Num
  // lock never reaches the session, for the keypad arrow or the digit.
  const std::vector<Case> cases = {
      {"letter", {IBUS_KEY_n, 49, 0}, down(45, "n")},
      {"release of a letter", {IBUS_KEY_n, 49, IBUS_RELEASE_MASK}, std::nullopt},
      {"capital", {IBUS_KEY_N, 49, IBUS_SHIFT_MASK}, down(45, "N", KeyModifiers::shift)},
      {"caps lock with shift",
       {IBUS_KEY_a, 30, IBUS_SHIFT_MASK | IBUS_LOCK_MASK},
       down(0, "a", KeyModifiers{KeyModifiers::shift, KeyModifiers::capsLock})},
      {"control letter", {IBUS_KEY_c, 46, IBUS_CONTROL_MASK},
       down(8, "\x03", KeyModifiers::control, "c")},
      {"alt and super", {IBUS_KEY_x, 45, IBUS_MOD1_MASK | IBUS_SUPER_MASK},
       down(7, "x", KeyModifiers{KeyModifiers::option, KeyModifiers::command})},
      {"comma", {IBUS_KEY_comma, 51, 0}, down(43, ",")},
      {"space", {IBUS_KEY_space, 57, 0}, down(SpecialKeyCode::space, " ")},
      {"return", {IBUS_KEY_Return, 28, 0}, down(SpecialKeyCode::returnKey, "\r")},
      {"backspace", {IBUS_KEY_BackSpace, 14, 0}, down(SpecialKeyCode::deleteKey, "\x7f")},
      {"keypad arrow drops num lock", {IBUS_KEY_KP_Up, 72, IBUS_MOD2_MASK},
       down(SpecialKeyCode::upArrow, "\xEF\x9C\x80", KeyModifiers::function)},
      {"keypad digit", {IBUS_KEY_KP_3, 81, IBUS_MOD2_MASK}, down(85, "3")},
      {"character beyond the US layout", {IBUS_KEY_eacute, 0, 0}, down(10, "é")},
      {"lone shift press", {IBUS_KEY_Shift_L, 42, 0},
       changed(SpecialKeyCode::shiftLeft, KeyModifiers::shift)},
      {"lone shift release", {IBUS_KEY_Shift_L, 42, IBUS_SHIFT_MASK | IBUS_RELEASE_MASK},
       changed(SpecialKeyCode::shiftLeft, kNone)},
      {"right shift", {IBUS_KEY_Shift_R, 54, 0},
       changed(SpecialKeyCode::shiftRight, KeyModifiers::shift)},
      {"control release with shift held",
       {IBUS_KEY_Control_L, 29, IBUS_CONTROL_MASK | IBUS_SHIFT_MASK | IBUS_RELEASE_MASK},
       changed(59, KeyModifiers::shift)},
      {"caps lock on", {IBUS_KEY_Caps_Lock, 58, 0}, changed(57, KeyModifiers::capsLock)},
      {"caps lock off", {IBUS_KEY_Caps_Lock, 58, IBUS_LOCK_MASK}, changed(57, kNone)},
      {"caps lock release", {IBUS_KEY_Caps_Lock, 58, IBUS_LOCK_MASK | IBUS_RELEASE_MASK},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A new translator per row, so a press remembered from one row cannot turn the next into a
    // repeat.
    IBusKeyTranslator translator;
    EXPECT_EQ(translator.translate(c.press), c.expected) << c.what;
  }
}

TEST(IBusKeyTranslator, APressWithoutReleaseBetweenIsARepeat) {
  IBusKeyTranslator translator;
  const IBusKeyPress n{IBUS_KEY_n, 49, 0};
  EXPECT_FALSE(translator.translate(n)->isRepeat);
  EXPECT_TRUE(translator.translate(n)->isRepeat);
  EXPECT_TRUE(translator.translate(n)->isRepeat);
  // The release yields no event but must still reach the translator, since it is what makes the
  // next press a first one.
  EXPECT_EQ(translator.translate({IBUS_KEY_n, 49, IBUS_RELEASE_MASK}), std::nullopt);
  EXPECT_FALSE(translator.translate(n)->isRepeat);
  // Another key in between ends the run.
  EXPECT_FALSE(translator.translate({IBUS_KEY_i, 23, 0})->isRepeat);
  // n was not released since its last press; the i alone makes this a first press again.
  EXPECT_FALSE(translator.translate(n)->isRepeat);
}

}  // namespace
}  // namespace brevanto
