#pragma once

// The IBus engine object of the live process: a GObject subclass of
// IBusEngine whose instances, one per input context, forward the daemon's
// calls to a BrevantoInputController and act as that context's
// IBusClientContext and IBusCandidateSurface. Main thread only (the GLib
// main context of the process).

#include <ibus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/ibus/IBusClientContext.h"

#include "app/environment/SessionHost.h"
#include "app/ibus/IBusCandidateRenderer.h"

namespace brevanto {

// What every engine instance shares: the environment the controllers use,
// the one candidate renderer, and whether the focused context is a password
// or PIN field (read by the context ladder's secure-input probe).
struct LiveIBusEngineShared {
  SessionHost* environment = nullptr;
  IBusCandidateRenderer* renderer = nullptr;
  // Asked for the focused input context's path when a focus change comes
  // without it.
  IBusBus* bus = nullptr;
  std::atomic<bool> focusedContextIsSecure{false};
  // The input context that has the focus, while one has it.
  std::weak_ptr<IBusClientContext> focusedContext;
  // Asked first for every key: true when it took the key (the hot keys).
  std::function<bool(std::uint32_t keyval, std::uint32_t state)> interceptKey;
};

// Must be set before the first engine is made, and outlive every engine.
void setLiveIBusEngineShared(LiveIBusEngineShared* shared);

// The engine's GType.
GType liveIBusEngineType();

// Makes an engine on the factory's behalf, asking IBus for the input
// context's object path and client name with each focus change.
IBusEngine* createLiveIBusEngine(const char* engineName, const char* objectPath,
                                 GDBusConnection* connection);

}  // namespace brevanto
