#pragma once

// The "Model" area as the running engine offers it: the resolved back-end
// and the probe's rows, the stored choices and the endpoint profiles, each
// change applied to the live back-ends at once.

#include <string>

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"

namespace brevanto {

bool addModelInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem);

}  // namespace brevanto
