#pragma once

// Why the engine last failed to start. ibus-daemon keeps no output of the
// engines it starts, so a start that fails says why in the log (engine.log
// when the daemon started it) and leaves the reason in a file beside that
// log until a start succeeds; `--verify` reports it.

#include <filesystem>
#include <optional>
#include <string>

namespace brevanto {

struct EngineStartFailure {
  // "engine-start-failure" in the data folder.
  static std::filesystem::path file();
  // Logs `reason` as an error and keeps it.
  static void record(std::string reason);
  static void clear();
  // The kept reason (its first 4 KiB), or none.
  static std::optional<std::string> last();
  // The kept reason while its cause is still there: a data file that fails
  // to load is loaded again, and a kept reason whose cause is gone is
  // dropped. `daemonAnswers`: the caller has just reached ibus-daemon.
  static std::optional<std::string> current(bool daemonAnswers);

  // The command that brings the engine back once the cause is mended: the
  // daemon starts the component again when the engine is selected.
  static constexpr const char* restartCommand = "ibus engine brevanto";
  // Tells the desktop user, where they look, that the engine stays away
  // (keys then go in as raw letters and IBus shows nothing): a desktop
  // notification with `reason` and the command above. Sent without waiting
  // for an answer; nothing happens without a session bus.
  static void notify(const std::string& reason);
};

}  // namespace brevanto
