#pragma once

// The engine data is shared by the front ends (app/host).

#include "app/host/EngineData.h"

namespace brevanto::terminal {
using brevanto::EngineData;
}  // namespace brevanto::terminal
