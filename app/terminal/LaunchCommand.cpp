/*
 * Turns the argument list into a kind plus one string, and builds the help text. parse() looks
 * only at the length of the list and at elements 1 to 3, and it reports a bad command line as a
 * kind, leaving the message and exit status to the caller. usage() joins a fixed block of text
 * with the lines KeyScript supplies. No state is kept between calls.
 */
#include "app/terminal/LaunchCommand.h"

#include "app/terminal/KeyScript.h"

namespace brevanto::terminal {

LaunchCommand LaunchCommand::parse(const std::vector<std::string>& arguments) {
  // An empty list is treated like a bare program path, so arguments[1] exists from here on.
  if (arguments.size() < 2) return {Kind::launch, {}};
  const std::string& first = arguments[1];
  // rfind from position 0 can match only at the very start, which makes this a prefix test. "-h"
  // has to be settled here because it fails that test.
  if (first.rfind("--", 0) != 0) return {first == "-h" ? Kind::help : Kind::launch, {}};
  if (first == "--help") return {Kind::help, {}};
  if (first == "--keys" || first == "--keys-file") {
    // There is no value to report, so the option itself is carried: "brevanto --keys" gives
    // missingValue with "--keys".
    if (arguments.size() < 3) return {Kind::missingValue, first};
    // A second script (or keys split by an unquoted space) would be lost.
    if (arguments.size() > 3) return {Kind::extraArgument, arguments[3]};
    // The value is not examined, even when it looks like an option: "--keys --help" gives keys
    // with "--help".
    return {first == "--keys" ? Kind::keys : Kind::keysFile, arguments[2]};
  }
  return {Kind::unknown, first};
}

std::string LaunchCommand::usage() {
  // The description column begins at the 36th character.
  std::string text =
      "Brevanto — 小鹤双拼 (Xiaohe double pinyin) input method, in this terminal.\n"
      "Usage:\n"
      "  brevanto                         type in this terminal: the committed text,\n"
      "                                   the marked text and the candidates; Space\n"
      "                                   commits, a digit picks (0 = the recommended\n"
      "                                   sentence), = and - turn the page, Shift with\n"
      "                                   a letter starts an English word, Ctrl-T or\n"
      "                                   F12 switches English mode, Esc twice within\n"
      "                                   a second or Ctrl-C quits; with nothing\n"
      "                                   composed Return sends the line and Ctrl-N\n"
      "                                   moves to the other field\n"
      "  brevanto --keys KEYS             type KEYS into a session and print what\n"
      "                                   each key did, then the committed text\n"
      "  brevanto --keys-file FILE        the same with the keys read from FILE\n"
      "  brevanto --help                  this help\n";
  const std::vector<std::string>& syntax = KeyScript::syntaxHelp();
  // Line feeds go between the syntax lines and not after the last one, since the caller ends the
  // text itself.
  for (std::size_t i = 0; i < syntax.size(); ++i) {
    text += syntax[i];
    if (i + 1 < syntax.size()) text += '\n';
  }
  return text;
}

}  // namespace brevanto::terminal
