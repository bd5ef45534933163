#pragma once

// The engine's Voice area: the settings program flips dictation (the hot
// key follows at once) and the microphone preference through the running
// composition root, names the device the next recording uses, and follows
// and drives the speech model's download in this process.

#include <string>

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"
#include "app/voice/VoiceWiring.h"

namespace brevanto {

// `voice` and `server` must outlive every call the server dispatches; the
// area takes the wiring's model-state observer.
bool addVoiceInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, VoiceWiring& voice,
                       std::string* problem);

}  // namespace brevanto
