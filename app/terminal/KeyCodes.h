#pragma once

// The key codes are shared by the front ends (app/host).

#include "app/host/KeyCodes.h"

namespace brevanto::terminal {
namespace KeyCode = brevanto::KeyCode;
using brevanto::AsciiKey;
using brevanto::asciiKey;
}  // namespace brevanto::terminal
