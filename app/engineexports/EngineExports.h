#pragma once

// What the running engine shows the settings program: one interface per
// area of the composition root, each on the engine's bus object. Added in
// one place so the engine process registers them all before it takes the
// bus name.

#include "app/enginebus/EngineBusServer.h"
#include "app/environment/AppEnvironment.h"
#include "app/voice/VoiceWiring.h"

namespace brevanto {

// Adds every area's interface; false with `problem` when one is refused.
// The Voice area only with the process's dictation wiring.
bool exportEngineInterfaces(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem,
                            VoiceWiring* voice = nullptr);

}  // namespace brevanto
