#pragma once

// The installer's command-line verbs of `brevanto-ibus`: each runs one
// operation of the installer on the main thread, writes its lines to the
// two streams and returns the exit status.

#include <ostream>

#include "app/ibus/EngineLaunchCommand.h"

namespace brevanto {

// `kind` is one of quit, registerInputSource, enableInputSource,
// selectInputSource, installToUser and verify.
int runInstallerVerb(EngineLaunchCommand::Kind kind, std::ostream& out, std::ostream& err);

}  // namespace brevanto
