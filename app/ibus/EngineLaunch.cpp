/*
 * Runs the launch steps in a fixed order, the server first, and traces each after it returns.
 */
#include "app/ibus/EngineLaunch.h"

#include "platform/BundleIdentifier.h"

namespace brevanto {

std::string EngineLaunch::bundleIdentifier() { return std::string(platform::kBundleIdentifier); }

std::string EngineLaunch::connectionName(const std::string& bundleIdentifier) {
  return bundleIdentifier;
}

bool EngineLaunch::run(const Steps& steps, const Trace& trace) {
  // The trace is optional: calling an empty std::function would throw, so it is tested first.
  const auto told = [&trace](const std::string& step) {
    if (trace) trace(step);
  };
  const std::string bundle = bundleIdentifier();
  told("bundleIdentifier " + bundle);
  const std::string connection = connectionName(bundle);
  told("connectionName " + connection);
  // A false result ends the launch here, before the stale choice is reset or the composition root
  // made.
  if (!steps.startServer(connection, bundle)) {
    told("server failed");
    return false;
  }
  told("server");
  steps.resetStaleChoice();
  told("resetStaleChoice");
  steps.makeCompositionRoot();
  told("compositionRoot");
  steps.startLaunchTask();
  told("launchTask");
  return true;
}

}  // namespace brevanto
