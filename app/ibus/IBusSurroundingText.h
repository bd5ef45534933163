#pragma once

// The text around the caret that IBus last sent for an engine's input
// context. libibus gives the caller a reference of its own to the stored
// text on every read (since IBus 1.3.99); an engine reads it at every
// commit, so a reference kept would keep one copy of the field's text per
// commit. Main thread only (the engine object's).

#include <ibus.h>

#include <optional>

#include "app/ibus/IBusClientContext.h"

namespace brevanto {

// Absent when libibus gives no text.
std::optional<IBusClientContext::SurroundingText> readSurroundingText(IBusEngine* engine);

}  // namespace brevanto
