#pragma once

// A settings context over a scratch folder with no engine: the pages work
// on the stored files, as when no engine runs.

#include <filesystem>

#include "app/environment/DeveloperMode.h"
#include "app/settings/SettingsContext.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/TempDir.h"

namespace brevanto::settings::testing {

struct StoredScratch {
  brevanto::testing::TempDir dir;
  runtime::MainLoop loop;
  platform::DefaultsStore defaults{dir.path() / "config" / "defaults.json"};
  DeveloperMode developerMode{defaults};
  SettingsContext context{loop, nullptr, defaults, developerMode, dir.path() / "data"};

  // What another process (the engine, a hand edit) sees of the defaults.
  platform::DefaultsStore storedDefaults() const {
    return platform::DefaultsStore(dir.path() / "config" / "defaults.json");
  }
  // Delivers the links' answers.
  void settle() { loop.runUntilIdle(); }
};

}  // namespace brevanto::settings::testing
