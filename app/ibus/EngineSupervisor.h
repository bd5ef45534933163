#pragma once

// Keeps the engine running under ibus-daemon. The daemon (IBus 1.5.27)
// starts a component only when an engine is asked for and never starts an
// engine process again after it ends: every input context is then left
// without an engine and keys go to the application raw until the user
// selects the engine again. So the process the daemon starts from the
// component ("--ibus") is this supervisor: it runs the engine as its child
// and starts it again whenever it ends (a crash, a signal, "退出 Brevanto",
// `--quit`), from the program file on disk (a reinstalled engine runs the
// new one). The new engine asks the daemon for itself as the global engine
// when the focused field has none, which brings it back in that field.
//
// It stops, and ends the engine, when the daemon stops the component
// (SIGTERM) or the daemon went away (the engine says so by its exit
// status); and it gives up after `quickExitLimit` failures or crashes in a
// row, each within `quickExitWindow` of its start (an engine that cannot
// start), saying so in the log.

#include <chrono>
#include <string>

namespace brevanto {

struct EngineSupervisor {
  // The engine's exit status when the daemon went away or cannot be reached.
  static constexpr int daemonGoneStatus = 75;
  static constexpr int quickExitLimit = 3;
  static constexpr std::chrono::seconds quickExitWindow{10};
  // Set in the engine's environment: it runs under a supervisor, and was
  // started again after an earlier engine ended.
  static constexpr const char* supervisedVariable = "BREVANTO_ENGINE_SUPERVISED";
  static constexpr const char* restartedVariable = "BREVANTO_ENGINE_RESTARTED";

  // Runs `program --ibus` until one of the ends above; the process's exit
  // status.
  static int run(const std::string& program);
};

}  // namespace brevanto
