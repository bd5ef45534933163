/*
 * Looks up the settings program on disk and launches it as a separate process. open() supplies the
 * running engine's folder and the PATH, find() turns them into one full path, and that path is
 * what gets spawned. A failed lookup or launch ends in a log line and false.
 */
#include "app/ibus/SettingsProgram.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/ibus/IBusComponentDescription.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/Paths.h"

namespace brevanto::SettingsProgram {
namespace {

// Both tests are needed, since a folder can pass access() with X_OK. The error_code overload turns
// a failed lookup into false instead of an exception.
bool isExecutable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find(const std::filesystem::path& engineFolder,
                                          std::string_view searchPath) {
  if (!engineFolder.empty() && isExecutable(engineFolder / kProgramName))
    return engineFolder / kProgramName;
  std::size_t start = 0;
  // With "/usr/bin:/opt" the colon is at 8, so the next round starts at 9. After a trailing colon
  // start equals the size, which substr still accepts, giving an empty folder that is skipped.
  while (start <= searchPath.size()) {
    const std::size_t colon = searchPath.find(':', start);
    const std::string_view folder =
        searchPath.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // Only absolute folders: an empty or relative entry would name the
    // current folder, whatever it is.
    if (!folder.empty() && folder.front() == '/' &&
        isExecutable(std::filesystem::path(folder) / kProgramName)) {
      return std::filesystem::path(folder) / kProgramName;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool open() {
  const char* searchPath = std::getenv("PATH");
  const std::optional<std::filesystem::path> program =
      find(std::filesystem::path(engineExecutablePath()).parent_path(),
           searchPath != nullptr ? searchPath : "");
  if (!program) {
    BrevantoLog::session().notice(
        "no %{public}s beside the engine or on PATH; the settings live in %{public}s", kProgramName,
        platform::userDefaultsPath().c_str());
    return false;
  }
  const std::string path = program->string();
  gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  // argv points into path, which therefore has to outlive this call. With the default flags GLib
  // reaps the child itself, so no child watch is needed; success says nothing about how the
  // program later exits.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error) ==
      FALSE) {
    BrevantoLog::session().error("%{public}s did not start: %{public}s", path.c_str(),
                                 error != nullptr ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  return true;
}

}  // namespace brevanto::SettingsProgram
