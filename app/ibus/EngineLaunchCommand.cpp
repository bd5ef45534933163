/*
 * Sorts the command line into one Kind plus at most one string, and holds the help text. parse()
 * goes by stages: no argument, one without two leading hyphens, "--xml", then a table of exact
 * verbs; the first stage that fits returns. Nothing is run or printed here, the caller acts on the
 * result. The table and usage() are separate, so a new verb has to be entered in both.
 */
#include "app/ibus/EngineLaunchCommand.h"

#include <array>
#include <string_view>
#include <utility>

namespace brevanto {

EngineLaunchCommand EngineLaunchCommand::parse(const std::vector<std::string>& arguments) {
  using enum Kind;
  // Also covers an empty list, so the read of element 1 below stays in range.
  if (arguments.size() < 2) return {launch, {}};
  const std::string& first = arguments[1];
  // A single hyphen (such as a session manager's argument) or a plain word
  // starts the engine.
  if (first.rfind("--", 0) != 0) return {first == "-h" ? help : launch, {}};
  // Kept out of the table because it takes a value: "--xml /opt/x" gives componentXml with
  // "/opt/x", and a bare "--xml" gives an empty argument.
  if (first == "--xml") return {componentXml, arguments.size() > 2 ? arguments[2] : std::string()};
  // The row count is written out, so a twelfth row does not compile until it is raised.
  static constexpr std::array<std::pair<std::string_view, Kind>, 11> kVerbs{{
      {"--ibus", startedByDaemon},
      {"--quit", quit},
      {"--register-input-source", registerInputSource},
      {"--install", registerInputSource},
      {"--enable-input-source", enableInputSource},
      {"--select-input-source", selectInputSource},
      {"--install-to-user", installToUser},
      {"--verify", verify},
      {"--status", verify},
      {"--lexicon-status", lexiconStatus},
      {"--help", help},
  }};
  for (const auto& [verb, kind] : kVerbs) {
    // The whole string must match: "--quit=1" matches no row and ends as unknown.
    if (first == verb) return {kind, {}};
  }
  // The argument goes back with the result so that the caller can name it.
  return {unknown, first};
}

std::string EngineLaunchCommand::usage() {
  // The verb column begins after two spaces, the description column at the
  // 41st character; no path is split over two lines.
  return "brevanto-ibus — 小鹤双拼 IME with an LLM-corrected Candidate #1.\n"
         "Usage:\n"
         "  brevanto-ibus                         launch the IBus engine + its panel menu\n"
         "                                        (registering itself with the running\n"
         "                                        ibus-daemon, when not started by it)\n"
         "  brevanto-ibus --ibus                  the same, as started by ibus-daemon\n"
         "  brevanto-ibus --xml [PROGRAM]         print the IBus component XML (its exec:\n"
         "                                        PROGRAM, else this program)\n"
         "  brevanto-ibus --install-to-user       copy this program into\n"
         "                                        ~/.local/lib/brevanto, register +\n"
         "                                        enable it, verify\n"
         "  brevanto-ibus --register-input-source register the input source (dev install)\n"
         "  brevanto-ibus --install               the same as --register-input-source\n"
         "  brevanto-ibus --enable-input-source   enable the shuangpin mode\n"
         "  brevanto-ibus --select-input-source   select it active (dev only)\n"
         "  brevanto-ibus --verify                print registration state (exit 0=enabled)\n"
         "  brevanto-ibus --status                the same as --verify\n"
         "  brevanto-ibus --lexicon-status        print lexicon.bin/readings.bin/bigram.bin\n"
         "                                        load status: bundled/override, size,\n"
         "                                        timing (exit 0=all loaded)\n"
         "  brevanto-ibus --quit                  quit any running instance\n"
         "  brevanto-ibus --help, -h              this help";
}

}  // namespace brevanto
