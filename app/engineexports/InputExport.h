#pragma once

// The engine's Input area: the settings program flips the typing switches
// and manages the polish styles through the running composition root, so
// open sessions and the polish coordinator follow at once.

#include <string>

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"

namespace brevanto {

bool addInputInterface(enginebus::EngineBusServer& server, AppEnvironment& environment,
                       std::string* problem);

}  // namespace brevanto
