#include "app/ibus/EngineLaunchCommand.h"

#include <array>
#include <string_view>
#include <utility>

namespace brevanto {

EngineLaunchCommand EngineLaunchCommand::parse(const std::vector<std::string>& arguments) {
  using enum Kind;
  if (arguments.size() < 2) return {launch, {}};
  const std::string& first = arguments[1];
  // A single hyphen (such as a session manager's argument) or a plain word
  // starts the engine.
  if (first.rfind("--", 0) != 0) return {first == "-h" ? help : launch, {}};
  if (first == "--xml") return {componentXml, arguments.size() > 2 ? arguments[2] : std::string()};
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
    if (first == verb) return {kind, {}};
  }
  return {unknown, first};
}

std::string EngineLaunchCommand::usage() {
  // The verb column begins after two spaces, the description column at the
  // 36th character.
  return "Brevanto — 小鹤双拼 IME with an LLM-corrected Candidate #1.\n"
         "Usage:\n"
         "  Brevanto                         launch the IBus engine + its panel menu\n"
         "                                   (registering itself with the running\n"
         "                                   ibus-daemon, when not started by it)\n"
         "  Brevanto --install-to-user       copy this program into ~/.local/lib/\n"
         "                                   brevanto, register + enable it, verify\n"
         "  Brevanto --register-input-source register the input source (dev install)\n"
         "  Brevanto --enable-input-source   enable the shuangpin mode\n"
         "  Brevanto --select-input-source   select it active (dev only)\n"
         "  Brevanto --verify                print registration state (exit 0=enabled)\n"
         "  Brevanto --lexicon-status        print lexicon.bin/readings.bin/bigram.bin load\n"
         "                                   status: bundled/override, size, timing (exit\n"
         "                                   0=all loaded)\n"
         "  Brevanto --quit                  quit any running instance\n"
         "  Brevanto --help                  this help";
}

}  // namespace brevanto
