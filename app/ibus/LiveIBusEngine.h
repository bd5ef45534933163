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
#include <optional>
#include <string>
#include <vector>

#include "app/ibus/IBusClientContext.h"

#include "app/environment/SessionHost.h"
#include "app/ibus/IBusCandidateRenderer.h"
#include "app/ibus/IBusEngineMenu.h"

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
  // The focused context is a client that IBus bridges (XIM through
  // ibus-x11): the accessible tree behind it is the bridge's own, which is
  // waiting for this engine, so it is never read over accessibility.
  std::atomic<bool> focusedContextIsBridged{false};
  // The input context that has the focus, while one has it.
  std::weak_ptr<IBusClientContext> focusedContext;
  // Its client's application, for readers on other threads; null while no
  // context has the focus or its application is unknown.
  std::atomic<std::shared_ptr<const std::string>> focusedApplication;
  // The windows that may be behind the compositor's input context (those
  // that say they are active): each one's application and an identity of
  // the window. Asked at each focus of that context; never blocks: the
  // reply comes later, at most once, on the main thread (the engine bounds
  // the wait for it).
  struct CompositorWindow {
    std::string application;
    std::string window;
  };
  using CompositorWindowsReply = std::function<void(std::vector<CompositorWindow>)>;
  std::function<void(CompositorWindowsReply)> askCompositorWindows;
  // Told when an input context gets the focus.
  std::function<void()> onFocusIn;
  // Asked first for every key: true when it took the key (the hot keys).
  std::function<bool(std::uint32_t keyval, std::uint32_t state)> interceptKey;
  // Told of Return or Enter that went on to the client with nothing
  // composed: the field's text is sent, or its line ends.
  std::function<void(IBusClientContext& context)> onSendKey;
  // Told, from an idle callback, when the first engine is enabled (true)
  // and when the last enabled one is disabled or closed (false): while
  // Brevanto is the active engine.
  std::function<void(bool active)> onActiveChanged;
  // Engines enabled and not yet disabled.
  int enabledEngines = 0;
  // The menu each engine shows in the panel beside the mode property.
  IBusEngineMenu* menu = nullptr;
};

// The key of the Chinese/English mode property on the panel.
inline constexpr const char* kIBusModeProperty = "InputMode";

// Must be set before the first engine is made, and outlive every engine.
void setLiveIBusEngineShared(LiveIBusEngineShared* shared);

// Tells the panel of the focused engine what the menu's last show()
// changed.
void showLiveIBusEngineMenuChange(IBusEngineMenu::Change change);

// The engine's GType.
GType liveIBusEngineType();

// Makes an engine on the factory's behalf, asking IBus for the input
// context's object path and client name with each focus change.
IBusEngine* createLiveIBusEngine(const char* engineName, const char* objectPath,
                                 GDBusConnection* connection);

}  // namespace brevanto
