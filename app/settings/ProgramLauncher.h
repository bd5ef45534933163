#pragma once

// Starts another program of the desktop (its settings, the file manager)
// without a shell: the arguments go to the program as they are. The pages
// take one so that tests can see what would have been started.

#include <string>
#include <vector>

namespace brevanto::settings {

struct SettingsContext;

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // The program is on the PATH.
  virtual bool isAvailable(const std::string& program) const = 0;
  // Starts `arguments` (program first) and does not wait; false when it
  // could not be started.
  virtual bool launch(const std::vector<std::string>& arguments) = 0;
};

// The real one: looks the program up on the PATH and spawns it detached.
class SpawningLauncher final : public ProgramLauncher {
 public:
  static SpawningLauncher& shared();
  bool isAvailable(const std::string& program) const override;
  bool launch(const std::vector<std::string>& arguments) override;
};

// The context's launcher, else the real one.
ProgramLauncher& launcherOf(const SettingsContext& context);

// Opens a folder in the file manager ("gio open", else "xdg-open").
bool openFolder(ProgramLauncher& launcher, const std::string& folder);

// Where this desktop lets the user add an input source: GNOME's keyboard
// settings (its input-source list), else the IBus preferences (ibus-setup,
// which opens on its General tab), else nowhere.
enum class InputSourceSettings { gnome, ibusSetup, none };
InputSourceSettings inputSourceSettings(const ProgramLauncher& launcher);
// How to switch to Brevanto there, in a sentence.
std::string switchHint(InputSourceSettings settings);
// The desktop's input-source settings: GNOME's keyboard settings, else the
// IBus preferences; false when neither could be started.
bool openInputSourceSettings(ProgramLauncher& launcher);

}  // namespace brevanto::settings
