#pragma once

// The developer page's way to the engine: the raw back-end state and the
// developer switch. With an engine running, over its "Developer" interface;
// without one, what the stored settings say (no back-end is in use then).
// Main thread only; replies come on the main thread.

#include <functional>
#include <string_view>

#include "app/engineexports/DeveloperExport.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class DeveloperLink {
 public:
  // The availability shown while no engine runs.
  static constexpr std::string_view noEngineAvailability = "unavailable(engineNotRunning)";

  explicit DeveloperLink(SettingsContext& context) : context_(context) {}

  bool engineRunning() const;
  // Has the engine read its back-end's status again, then reports it.
  void refreshStatus(std::function<void(DeveloperStatus)> done);
  // The running engine switches its developer details on or off at once;
  // without one nothing is sent (it reads the stored key when it starts).
  void tellEngine(bool developerModeOn);

  static DeveloperStatus storedStatus(const SettingsContext& context);

 private:
  SettingsContext& context_;
};

}  // namespace brevanto::settings
