#pragma once

// The voice page's way to dictation. While an engine runs, everything goes
// through it: the switches take effect there at once (the dictation hot key
// is registered or released), the device line is the engine's own choice,
// and the speech model's state is the engine's, with its download and
// cancel; its changes arrive as they happen. Without an engine the switches
// are the stored defaults, the devices are listed here by the recorder's
// rule, the model's state is whether its snapshot is on disk, and a
// download is refused: only a running engine downloads (and uses) the
// model.
//
// Every answer comes back on the main loop, and only while the link lives;
// an engine that went away meanwhile counts as none. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/BackgroundCalls.h"
#include "app/settings/SettingsContext.h"
#include "app/voice/VoiceInputDevices.h"

namespace brevanto::settings {

class VoiceLink {
 public:
  // What the link reads of this machine without an engine; tests give
  // their own.
  struct Seams {
    std::function<std::vector<VoiceInputDevice>()> devices;
    // Any thread: whether a complete speech-model snapshot is on disk.
    std::function<bool()> speechModelOnDisk;
    // PulseAudio's sources and the process's model folders.
    static Seams system();
  };
  struct Switches {
    bool voiceEnabled = true;
    bool prefersExternalMicrophone = true;
  };

  explicit VoiceLink(SettingsContext& context, Seams seams = Seams::system());
  VoiceLink(const VoiceLink&) = delete;
  VoiceLink& operator=(const VoiceLink&) = delete;

  bool engineRunning() const;

  void switches(std::function<void(Switches)> done);
  void setVoiceEnabled(bool on);
  void setPrefersExternalMicrophone(bool on);
  // The name of the device the next recording uses; none without one.
  void inputDeviceName(bool prefersExternal, std::function<void(std::optional<std::string>)> done);

  // The model's state now.
  void refreshModelState(std::function<void(VoiceModelState)> done);
  // `done(false)` when no engine took it (nothing is downloaded then).
  void downloadModel(std::function<void(bool started)> done);
  void cancelModelDownload();
  // Told each change of the engine's model state.
  void observeModelState(std::function<void(const VoiceModelState&)> observer);

 private:
  using Reply = std::function<void(std::optional<enginebus::BusVariant> reply)>;
  // `reply` gets the answer, or none when no engine answered (then the
  // stored state is used); other failures are logged and count as none.
  void callEngine(std::string_view method, GVariant* args, Reply reply);
  Switches storedSwitches();

  SettingsContext& context_;
  Seams seams_;
  std::vector<std::function<void(const VoiceModelState&)>> observers_;
  // Declared last: its tasks end before what they use goes.
  BackgroundCalls calls_;
};

}  // namespace brevanto::settings
