#pragma once

// The input-source operations as IBus offers them, in place of the
// system's input-source service: whether the running ibus-daemon lists the
// engine from a component, whether it is among IBus's preloaded engines
// (gsettings org.freedesktop.ibus.general preload-engines) and whether it
// is the daemon's engine now; making the daemon read a component folder,
// enabling and selecting. Results are status numbers, 0 for success, as
// the installer reports them.

#include <filesystem>
#include <optional>

#include "app/ibus/IBusRegistrationState.h"

namespace brevanto {

class InputSourceService {
 public:
  virtual ~InputSourceService() = default;
  // None when no daemon answers.
  virtual std::optional<IBusRegistrationState> registrationState() = 0;
  // Makes IBus read the component in `folder`, now and at later starts.
  virtual int registerComponentFolder(const std::filesystem::path& folder) = 0;
  // Adds the engine to the enabled engines.
  virtual int enable() = 0;
  // Makes the engine the daemon's engine.
  virtual int select() = 0;
};

class IBusInputSources final : public InputSourceService {
 public:
  // `environmentFile` records IBUS_COMPONENT_PATH for the sessions to come
  // (a systemd environment.d file).
  explicit IBusInputSources(std::filesystem::path environmentFile = defaultEnvironmentFile());

  // $XDG_CONFIG_HOME/environment.d/60-brevanto-ibus.conf
  static std::filesystem::path defaultEnvironmentFile();

  std::optional<IBusRegistrationState> registrationState() override;
  int registerComponentFolder(const std::filesystem::path& folder) override;
  int enable() override;
  int select() override;

 private:
  std::filesystem::path environmentFile_;
};

}  // namespace brevanto
