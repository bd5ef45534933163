/*
 * Runs one installer verb by building an installer for this process, sending its lines to the two
 * streams and returning an exit status.
 */
#include "app/ibus/InstallerVerbs.h"

#include "app/ibus/InputSourceInstaller.h"

namespace brevanto {

int runInstallerVerb(EngineLaunchCommand::Kind kind, std::ostream& out, std::ostream& err) {
  using Kind = EngineLaunchCommand::Kind;
  // Declared before the installer, which keeps a pointer to it.
  IBusInputSources sources;
  const InputSourceInstaller installer(
      InputSourceInstaller::setupForThisProcess(sources),
      [&out, &err](InputSourceInstaller::Stream stream, const std::string& line) {
        // Reports are written at once: the install verb may wait a while.
        std::ostream& to = stream == InputSourceInstaller::Stream::out ? out : err;
        to << line << '\n' << std::flush;
      });
  switch (kind) {
    // Quitting, registering, enabling and selecting return nothing, so their 0 says only that the
    // verb ran.
    case Kind::quit: installer.quitRunningInstances(); return 0;
    case Kind::registerInputSource: installer.registerInstalled(); return 0;
    case Kind::enableInputSource:
      installer.enableSource(InputSourceInstaller::kParentLabel);
      installer.enableSource(InputSourceInstaller::kModeLabel);
      return 0;
    case Kind::selectInputSource: installer.select(); return 0;
    case Kind::installToUser: return installer.runInstallToUserCLI();
    case Kind::verify: return installer.verify();
    // A kind that is no installer verb does nothing and gives 1.
    default: return 1;
  }
}

}  // namespace brevanto
