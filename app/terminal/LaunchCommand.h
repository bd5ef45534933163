#pragma once

// The process entry's reading of the command line. Only the first argument
// decides (and the value right after "--keys" or "--keys-file", which must
// be the last argument); all comparisons are exact.

#include <string>
#include <vector>

namespace brevanto::terminal {

struct LaunchCommand {
  enum class Kind {
    launch,        // no argument, or one that does not begin with "--" (other than "-h")
    keys,          // "--keys KEYS"
    keysFile,      // "--keys-file FILE"
    help,          // "--help" or "-h"
    missingValue,  // "--keys" or "--keys-file" as the last argument
    extraArgument,  // anything after the value of "--keys" or "--keys-file"
    unknown,       // any other argument that begins with "--"
  };

  Kind kind = Kind::launch;
  // The keys, the file, or the argument itself (missingValue, unknown,
  // extraArgument: the first one too many).
  std::string argument;

  // `arguments` is the whole list, element 0 the program path.
  static LaunchCommand parse(const std::vector<std::string>& arguments);

  // The usage text, without a final line feed.
  static std::string usage();

  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

}  // namespace brevanto::terminal
