#pragma once

// How `brevanto-ibus` reads its command line. Only the first argument
// decides (the component's program path after "--xml" aside); comparisons
// are exact and case-sensitive. A verb runs one installer or diagnostic
// operation and ends the process; no verb starts the engine.

#include <string>
#include <vector>

namespace brevanto {

struct EngineLaunchCommand {
  enum class Kind {
    launch,               // no argument, or one that does not begin with "--" (other than "-h")
    startedByDaemon,      // "--ibus": the daemon starts the installed component
    componentXml,         // "--xml [PATH]"
    quit,                 // "--quit"
    registerInputSource,  // "--register-input-source" or "--install"
    enableInputSource,    // "--enable-input-source"
    selectInputSource,    // "--select-input-source"
    installToUser,        // "--install-to-user"
    verify,               // "--verify" or "--status"
    lexiconStatus,        // "--lexicon-status"
    help,                 // "--help" or "-h"
    unknown,              // any other argument that begins with "--"
  };

  Kind kind = Kind::launch;
  // The unknown argument itself, or the program path after "--xml".
  std::string argument;

  // `arguments` is the whole list, element 0 the program path. Never fails.
  static EngineLaunchCommand parse(const std::vector<std::string>& arguments);

  // The 16 lines of the usage text, without a final line feed.
  static std::string usage();

  friend bool operator==(const EngineLaunchCommand&, const EngineLaunchCommand&) = default;
};

}  // namespace brevanto
