/*
 * Turns a script into keystrokes in one pass over its grapheme clusters, once the whole script is
 * known to be UTF-8. Plain clusters go to Keystroke::character and names in braces to
 * Keystroke::fromName. The first error throws, so a caller gets the full list or nothing.
 */
#include "app/terminal/KeyScript.h"

#include "app/terminal/Utf8Position.h"
#include "platform/Text.h"

namespace brevanto::terminal {

KeyScript::ParseError KeyScript::ParseError::unknownKeyName(std::string name, std::size_t offset) {
  // Built before the return, where name is moved away.
  const std::string message =
      "key script: unknown key {" + name + "} at offset " + std::to_string(offset);
  return ParseError(Kind::unknownKeyName, std::move(name), offset, message);
}

KeyScript::ParseError KeyScript::ParseError::unterminatedKeyName(std::size_t offset) {
  return ParseError(Kind::unterminatedKeyName, {}, offset,
                    "key script: \"{\" without \"}\" at offset " + std::to_string(offset));
}

KeyScript::ParseError KeyScript::ParseError::invalidUtf8(std::size_t characters) {
  return ParseError(Kind::invalidUtf8, {}, characters,
                    "key script: not valid UTF-8 at character " + std::to_string(characters + 1));
}

std::vector<Keystroke> KeyScript::parse(std::string_view script) {
  if (const std::optional<std::size_t> bad = invalidUtf8Position(script)) {
    throw ParseError::invalidUtf8(*bad);
  }
  const std::string_view text = script;
  const std::vector<std::string_view> graphemes = platform::graphemeClusters(text);
  std::vector<Keystroke> keys;
  for (std::size_t i = 0; i < graphemes.size(); ++i) {
    const std::string_view g = graphemes[i];
    // CR LF is a single grapheme cluster, so it needs its own comparison.
    if (g == "\n" || g == "\r" || g == "\r\n") continue;
    if (g != "{") {
      keys.push_back(Keystroke::character(g));
      continue;
    }
    // Relies on the clusters being views into text: in "你{up}" the brace is the second character
    // but its offset is 3.
    const std::size_t offset = static_cast<std::size_t>(g.data() - text.data());
    // Tested before the search for "}", so "{{up}" types the four characters "{up}" and does not
    // press the Up key.
    if (i + 1 < graphemes.size() && graphemes[i + 1] == "{") {
      keys.push_back(Keystroke::character("{"));
      ++i;
      continue;
    }
    // For "{up}" at i = 0, close stops at 3 and the name is "up"; i is then set to 3 and the
    // loop's own step moves past the brace.
    std::size_t close = i + 1;
    while (close < graphemes.size() && graphemes[close] != "}") ++close;
    if (close == graphemes.size()) throw ParseError::unterminatedKeyName(offset);
    std::string name;
    for (std::size_t j = i + 1; j < close; ++j) name += graphemes[j];
    std::optional<Keystroke> key = Keystroke::fromName(name);
    // An empty name, from "{}", is refused here too.
    if (!key) throw ParseError::unknownKeyName(std::move(name), offset);
    keys.push_back(std::move(*key));
    i = close;
  }
  return keys;
}

const std::vector<std::string>& KeyScript::syntaxHelp() {
  static const std::vector<std::string> lines = {
      "Keys: every character types itself (an upper-case letter or a shifted",
      "symbol with Shift); line breaks are left out; \"{{\" types \"{\". Named keys:",
      "  {space} {return} {kpenter} {tab} {delete} {fdelete} {esc}",
      "  {up} {down} {left} {right} {home} {end} {pageup} {pagedown} {f1}...{f12}",
      "  {shift}                          a lone Shift press and release",
      "  {shift-press} {shift-release}    the two halves of it",
      "  {click}                          a mouse click into the field",
      "  {ctrl-c} {alt-x} {cmd-a}         a key with Control, Option (Alt) or",
      "                                   Command held; also {shift-tab}, {ctrl-up}",
  };
  return lines;
}

}  // namespace brevanto::terminal
