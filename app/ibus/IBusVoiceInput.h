#pragma once

// Dictation as the IBus engine hosts it: the hints in the auxiliary text of
// the focused input context, the microphone over PulseAudio, the inserter
// over AT-SPI with the X11 paste fallback, and the hosted voice clients of
// the composition root's account. Ctrl+Shift+Space and the Esc keys reach
// the service through the engine's key path and the X11 grab, as
// Ctrl+Alt+I does.

#include <atomic>
#include <functional>
#include <memory>

#include "app/environment/AppEnvironment.h"
#include "app/ibus/IBusCandidateRenderer.h"
#include "app/voice/VoiceWiring.h"
#include "platform/accessibility/AccessibleElement.h"

namespace brevanto {

class IBusVoiceInput {
 public:
  struct Seams {
    std::shared_ptr<platform::AccessibilityDesktop> desktop;
    // The clipboard and paste of this X session; none without one.
    std::shared_ptr<PasteChannel> paste;
    std::function<bool()> isSecureInput = [] { return false; };
    // The field that had the focus before a hot key's grab.
    std::shared_ptr<FocusMemory> focusMemory;
    // Where accessibility does not write: the input method, and the paste.
    TextDeliveryRoutes routes;
  };

  IBusVoiceInput(AppEnvironment& environment, IBusCandidateRenderer& renderer, Seams seams, runtime::MainLoop& loop);
  // Unhooks the composition root first.
  ~IBusVoiceInput();
  IBusVoiceInput(const IBusVoiceInput&) = delete;
  IBusVoiceInput& operator=(const IBusVoiceInput&) = delete;

  VoiceWiring& wiring() noexcept { return *wiring_; }

 private:
  AppEnvironment& environment_;
  std::unique_ptr<VoiceWiring> wiring_;
  std::shared_ptr<std::atomic<VoiceWiring*>> alive_;
};

}  // namespace brevanto
