/*
 * Builds keystrokes, each a display name with the key events it sends, from a typed character, a
 * named key or a name in a script. fromName is the widest way in: it takes the Shift and click
 * names whole, strips modifier prefixes from the rest, then tries the key table, the aliases and
 * at last a single character. The result comes from character or named, which settle the key code,
 * text and modifiers of the event. The tables are constant and nothing is kept between calls.
 */
#include "app/terminal/Keystroke.h"

#include <array>
#include <utility>

#include "app/host/KeyCodes.h"
#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

struct NamedInfo {
  Keystroke::Named key;
  std::string_view name;  // the script name
  std::uint16_t keyCode;
  std::string_view characters;
  bool function;  // the platform marks navigation and function keys so
};

// The size must match the number of rows. With too few, blank rows would fill the end, and their
// empty name would match an empty script name in fromName.
constexpr std::array<NamedInfo, 28> kNamed{{
    {Keystroke::Named::space, "space", SpecialKeyCode::space, " ", false},
    {Keystroke::Named::returnKey, "return", SpecialKeyCode::returnKey, "\r", false},
    {Keystroke::Named::keypadEnter, "kpenter", SpecialKeyCode::keypadEnter, "\x03", false},
    {Keystroke::Named::tab, "tab", SpecialKeyCode::tab, "\t", false},
    {Keystroke::Named::deleteKey, "delete", SpecialKeyCode::deleteKey, "\x7f", false},
    {Keystroke::Named::forwardDelete, "fdelete", KeyCode::forwardDelete, "\xEF\x9C\xA8", true},
    {Keystroke::Named::escape, "esc", SpecialKeyCode::escape, "\x1b", false},
    {Keystroke::Named::up, "up", SpecialKeyCode::upArrow, "\xEF\x9C\x80", true},
    {Keystroke::Named::down, "down", SpecialKeyCode::downArrow, "\xEF\x9C\x81", true},
    {Keystroke::Named::left, "left", KeyCode::leftArrow, "\xEF\x9C\x82", true},
    {Keystroke::Named::right, "right", KeyCode::rightArrow, "\xEF\x9C\x83", true},
    {Keystroke::Named::home, "home", KeyCode::home, "\xEF\x9C\xA9", true},
    {Keystroke::Named::end, "end", KeyCode::end, "\xEF\x9C\xAB", true},
    {Keystroke::Named::pageUp, "pageup", KeyCode::pageUp, "\xEF\x9C\xAC", true},
    {Keystroke::Named::pageDown, "pagedown", KeyCode::pageDown, "\xEF\x9C\xAD", true},
    {Keystroke::Named::insert, "insert", KeyCode::insert, "\xEF\x9C\xA7", true},
    {Keystroke::Named::f1, "f1", KeyCode::f1, "\xEF\x9C\x84", true},
    {Keystroke::Named::f2, "f2", KeyCode::f2, "\xEF\x9C\x85", true},
    {Keystroke::Named::f3, "f3", KeyCode::f3, "\xEF\x9C\x86", true},
    {Keystroke::Named::f4, "f4", KeyCode::f4, "\xEF\x9C\x87", true},
    {Keystroke::Named::f5, "f5", KeyCode::f5, "\xEF\x9C\x88", true},
    {Keystroke::Named::f6, "f6", KeyCode::f6, "\xEF\x9C\x89", true},
    {Keystroke::Named::f7, "f7", KeyCode::f7, "\xEF\x9C\x8A", true},
    {Keystroke::Named::f8, "f8", KeyCode::f8, "\xEF\x9C\x8B", true},
    {Keystroke::Named::f9, "f9", KeyCode::f9, "\xEF\x9C\x8C", true},
    {Keystroke::Named::f10, "f10", KeyCode::f10, "\xEF\x9C\x8D", true},
    {Keystroke::Named::f11, "f11", KeyCode::f11, "\xEF\x9C\x8E", true},
    {Keystroke::Named::f12, "f12", KeyCode::f12, "\xEF\x9C\x8F", true},
}};

// Other spellings a script may use.
constexpr std::array<std::pair<std::string_view, Keystroke::Named>, 5> kAliases{{
    {"enter", Keystroke::Named::returnKey},
    {"backspace", Keystroke::Named::deleteKey},
    {"bs", Keystroke::Named::deleteKey},
    {"escape", Keystroke::Named::escape},
    {"del", Keystroke::Named::forwardDelete},
}};

const NamedInfo& info(Keystroke::Named key) {
  for (const NamedInfo& entry : kNamed) {
    if (entry.key == key) return entry;
  }
  // Reached for a Named value without a row, which is then treated as space.
  return kNamed[0];
}

// "ctrl-", "alt-", "cmd-", "shift-" for the modifiers a name shows, in that
// order.
std::string prefixes(KeyModifiers modifiers) {
  std::string out;
  if (modifiers.contains(KeyModifiers::control)) out += "ctrl-";
  if (modifiers.contains(KeyModifiers::option)) out += "alt-";
  if (modifiers.contains(KeyModifiers::command)) out += "cmd-";
  if (modifiers.contains(KeyModifiers::shift)) out += "shift-";
  return out;
}

// Shift is left out because a shifted character already shows it, as "A" does.
constexpr KeyModifiers kShownByName{KeyModifiers::control, KeyModifiers::option,
                                    KeyModifiers::command};

// A character as it appears inside braces.
std::string_view shownName(std::string_view text) {
  // A brace inside braces would upset the script syntax, so it gets a word that fromName turns
  // back: Control with "}" is shown as {ctrl-rbrace}.
  if (text == "{") return "lbrace";
  if (text == "}") return "rbrace";
  if (text == " ") return "space";
  return text;
}

// The event is for the left Shift key and carries no text. after is the set of modifiers held once
// the change is done: Shift for a press, empty for a release.
Keystroke modifierChange(std::string name, KeyModifiers after) {
  return Keystroke{std::move(name),
                   {KeyEvent(KeyEvent::Kind::flagsChanged, SpecialKeyCode::shiftLeft, std::nullopt,
                             std::nullopt, after, false)}};
}

}  // namespace

Keystroke Keystroke::character(std::string_view text, KeyModifiers extra) {
  std::uint16_t keyCode = KeyCode::otherCharacter;
  // Shift in extra is masked out here. It comes back below only when asciiKey says the character
  // itself needs it; fromName adds a merely held Shift afterwards.
  KeyModifiers modifiers = extra.intersection(kShownByName);
  std::string typed(text);
  std::string base(text);
  // Text longer than one byte, such as 你, keeps the otherCharacter code and gets no Shift of its
  // own.
  if (text.size() == 1) {
    if (const std::optional<AsciiKey> key = asciiKey(text[0])) {
      keyCode = key->keyCode;
      if (key->shifted) modifiers |= KeyModifiers::shift;
    }
    const char c = text[0];
    // For "c", 0x63 & 0x1f is 0x03, and "C" gives the same value. Digits and symbols keep their
    // own text under Control.
    if (modifiers.contains(KeyModifiers::control) && platform::isAsciiLetter(static_cast<unsigned char>(c))) {
      // Control types the control character; the base text keeps the letter.
      typed = std::string(1, static_cast<char>(c & 0x1f));
    }
  }
  // The name follows the script syntax: a plain character stands for itself, a space and "{" take
  // their escaped forms, and prefixes appear only with Control, Option or Command.
  std::string name;
  if (!extra.intersection(kShownByName).isEmpty()) {
    name = "{" + prefixes(extra.intersection(kShownByName)) + std::string(shownName(text)) + "}";
  } else if (text == " ") {
    name = "{space}";
  } else if (text == "{") {
    name = "{{";
  } else {
    name = std::string(text);
  }
  return Keystroke{std::move(name),
                   {KeyEvent(KeyEvent::Kind::keyDown, keyCode, std::move(typed), std::move(base),
                             modifiers, false)}};
}

Keystroke Keystroke::named(Named key, KeyModifiers extra) {
  const NamedInfo& entry = info(key);
  // Unlike a character, a named key has no text that could show Shift, so Shift stays in its name,
  // as in {shift-tab}.
  const KeyModifiers shown =
      extra.intersection(KeyModifiers{kShownByName, KeyModifiers::shift});
  KeyModifiers modifiers = shown;
  // The function flag goes on the event but not into the name, which is made from shown.
  if (entry.function) modifiers |= KeyModifiers::function;
  const std::string characters(entry.characters);
  return Keystroke{"{" + prefixes(shown) + std::string(entry.name) + "}",
                   {KeyEvent(KeyEvent::Kind::keyDown, entry.keyCode, characters, characters,
                             modifiers, false)}};
}

// One keystroke holding two events, the press and then the release, so keyDown() gives null for
// it.
Keystroke Keystroke::loneShift() {
  Keystroke press = shiftPress();
  press.events.push_back(shiftRelease().events.front());
  press.name = "{shift}";
  return press;
}

Keystroke Keystroke::shiftPress() { return modifierChange("{shift-press}", KeyModifiers::shift); }

Keystroke Keystroke::shiftRelease() { return modifierChange("{shift-release}", KeyModifiers()); }

Keystroke Keystroke::click() {
  return Keystroke{"{click}", {KeyEvent(KeyEvent::Kind::mouseDown, 0)}};
}

std::optional<Keystroke> Keystroke::fromName(std::string_view name) {
  // These are matched whole before any prefix is stripped; otherwise "shift-press" would lose
  // "shift-" and leave "press", which names no key.
  if (name == "shift") return loneShift();
  if (name == "shift-press") return shiftPress();
  if (name == "shift-release") return shiftRelease();
  if (name == "click") return click();

  static constexpr std::array<std::pair<std::string_view, KeyModifiers>, 8> kPrefixes{{
      {"ctrl-", KeyModifiers::control},
      {"control-", KeyModifiers::control},
      {"alt-", KeyModifiers::option},
      {"opt-", KeyModifiers::option},
      {"option-", KeyModifiers::option},
      {"cmd-", KeyModifiers::command},
      {"command-", KeyModifiers::command},
      {"shift-", KeyModifiers::shift},
  }};
  KeyModifiers modifiers;
  // Repeats until a pass strips nothing, so prefixes may come in any order: "shift-ctrl-up" loses
  // "shift-" in the first pass and "ctrl-" in the second, and the third leaves "up" alone.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const auto& [prefix, modifier] : kPrefixes) {
      // "ctrl--" is Control with the minus key: a prefix needs a key after it.
      if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
        name.remove_prefix(prefix.size());
        modifiers |= modifier;
        stripped = true;
      }
    }
  }

  // Names match exactly, case included: "Tab" finds no row, is longer than one character and so is
  // refused below.
  for (const NamedInfo& entry : kNamed) {
    if (entry.name == name) return named(entry.key, modifiers);
  }
  for (const auto& [alias, key] : kAliases) {
    if (alias == name) return named(key, modifiers);
  }
  std::string text(name);
  if (name == "lbrace") text = "{";
  if (name == "rbrace") text = "}";
  // What is left must be a single grapheme. A null result is what KeyScript::parse reports as an
  // unknown key.
  if (text.empty() || platform::graphemeCount(text) != 1) return std::nullopt;
  if (modifiers.contains(KeyModifiers::shift)) {
    // Shift with a letter types the capital; with any other character it is
    // only held.
    if (text.size() == 1 && platform::isAsciiLower(static_cast<unsigned char>(text[0]))) {
      // The capital now stands for Shift, so the held flag is taken away: "shift-a" becomes the
      // character "A" and is named just "A".
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
      modifiers -= KeyModifiers::shift;
    }
  }
  Keystroke key = character(text, modifiers);
  // Shift is still set only when the text was not a lower-case ASCII letter. character() has
  // masked it out, so it is put on the event and the name is made again: "shift-1" keeps the text
  // "1" and is named {shift-1}.
  if (modifiers.contains(KeyModifiers::shift)) {
    key.events.front().modifiers |= KeyModifiers::shift;
    key.name = "{" + prefixes(modifiers) + std::string(shownName(text)) + "}";
  }
  return key;
}

// Gives the event only when it is the sole one and a keyDown, so clicks and Shift changes give
// null. The pointer leads into events and holds only while that vector is alive and unchanged.
const KeyEvent* Keystroke::keyDown() const {
  if (events.size() == 1 && events.front().kind == KeyEvent::Kind::keyDown) return &events.front();
  return nullptr;
}

}  // namespace brevanto::terminal
