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
};

}  // namespace brevanto
