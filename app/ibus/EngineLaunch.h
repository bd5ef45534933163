#pragma once

// What the engine process does when it starts to serve, in this order:
//   1. the bundle identifier: the program's own (Linux programs report
//      none of their own);
//   2. the connection name: the name the engine offers itself under on the
//      IBus bus, which is the component's name (the daemon waits for
//      exactly that name when it starts the component);
//   3. the server: connect to ibus-daemon and offer the engine factory;
//   4. the reset of a stale appearance choice of an older version;
//   5. the composition root, which loads the engine data;
//   6. the launch task: the account refresh, then the dictionary sync, on
//      a task nothing waits for (no request is sent while signed out).
// A server that cannot start ends the launch there: nothing after it runs.

#include <functional>
#include <string>

namespace brevanto {

class EngineLaunch {
 public:
  // Told each step with its values, in order (tests).
  using Trace = std::function<void(const std::string& step)>;

  struct Steps {
    // False when no daemon answers or it refuses the engine.
    std::function<bool(const std::string& connectionName, const std::string& bundleIdentifier)>
        startServer;
    std::function<void()> resetStaleChoice;
    std::function<void()> makeCompositionRoot;
    std::function<void()> startLaunchTask;
  };

  static std::string bundleIdentifier();
  static std::string connectionName(const std::string& bundleIdentifier);

  // Whether the server started (and so every step ran).
  static bool run(const Steps& steps, const Trace& trace = {});
};

}  // namespace brevanto
