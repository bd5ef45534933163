/*
 * Finds and starts desktop programs and chooses between alternatives by what is on the PATH.
 * launcherOf picks the launcher, and the other free functions work with whichever one they are
 * handed. GNOME's settings come before ibus-setup both in naming the desktop's settings and in
 * opening them.
 */
#include "app/settings/ProgramLauncher.h"

#include <glib.h>

#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

SpawningLauncher& SpawningLauncher::shared() {
  static SpawningLauncher launcher;
  return launcher;
}

bool SpawningLauncher::isAvailable(const std::string& program) const {
  gchar* found = g_find_program_in_path(program.c_str());
  const bool available = found != nullptr;
  // g_free accepts null, so a program that was not found needs no separate branch.
  g_free(found);
  return available;
}

bool SpawningLauncher::launch(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  std::vector<gchar*> argv;
  // The array borrows the strings' buffers, so arguments must outlive the spawn call. GLib needs a
  // closing null, hence the extra slot: two arguments take three.
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without the do-not-reap flag GLib takes care of the exited child itself, so no child watch is
  // needed here.
  const gboolean started =
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return started != FALSE;
}

ProgramLauncher& launcherOf(const SettingsContext& context) {
  return context.launcher != nullptr ? *context.launcher : SpawningLauncher::shared();
}

bool openFolder(ProgramLauncher& launcher, const std::string& folder) {
  if (launcher.isAvailable("gio")) return launcher.launch({"gio", "open", folder});
  return launcher.launch({"xdg-open", folder});
}

InputSourceSettings inputSourceSettings(const ProgramLauncher& launcher) {
  if (launcher.isAvailable("gnome-control-center")) return InputSourceSettings::gnome;
  if (launcher.isAvailable("ibus-setup")) return InputSourceSettings::ibusSetup;
  return InputSourceSettings::none;
}

std::string switchHint(InputSourceSettings settings) {
  switch (settings) {
    case InputSourceSettings::gnome: return "在顶栏的输入法菜单里选 Brevanto，或按 Super+Space 切过来，就能开始打字。";
    case InputSourceSettings::ibusSetup:
      return "用 IBus 的切换键（默认 Super+Space）或 IBus 面板的输入法菜单切到 Brevanto，就能开始打字。";
    case InputSourceSettings::none: break;
  }
  return "在终端里运行 ibus engine brevanto 切到 Brevanto，就能开始打字。";
}

bool openInputSourceSettings(ProgramLauncher& launcher) {
  // A settings program that is present but fails to start falls through to ibus-setup.
  if (launcher.isAvailable("gnome-control-center") && launcher.launch({"gnome-control-center", "keyboard"})) {
    return true;
  }
  return launcher.isAvailable("ibus-setup") && launcher.launch({"ibus-setup"});
}

}  // namespace brevanto::settings
