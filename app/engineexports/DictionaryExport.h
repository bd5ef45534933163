#pragma once

// The engine's Dictionary area: the settings program's dictionary page reads
// and edits the engine's own user dictionary, so each edit reaches the live
// overlay at once (a cleared dictionary leaves the next conversion without
// any learned boost).

#include <string>

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"

namespace brevanto {

bool addDictionaryInterface(enginebus::EngineBusServer& server, AppEnvironment& environment,
                            std::string* problem);

}  // namespace brevanto
