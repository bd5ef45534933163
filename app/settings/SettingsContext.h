#pragma once

// What every settings page model is built with: the program's main loop and
// clock (timers, tasks), the link to the running engine (absent when no
// engine runs or there is no session bus: the page then works on the stored
// state), the user's stored defaults and the developer switch. Each page
// keeps only what it shows; every value comes from these.
//
// Main thread only. Engine replies and signals arrive on the main thread.

#include <filesystem>

#include "app/enginebus/EngineBusClient.h"
#include "app/environment/DeveloperMode.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::settings {

struct SettingsContext {
  runtime::MainLoop& loop;
  // Null when there is no session bus. With a bus, engine->engineRunning()
  // says whether live calls can be made.
  enginebus::EngineBusClient* engine = nullptr;
  platform::DefaultsStore& defaults;
  DeveloperMode& developerMode;
  // Application Support ($XDG_DATA_HOME/<bundle id> and the like) as the
  // engine uses it; tests point it at a temporary folder.
  std::filesystem::path dataFolder;
  // Starts the desktop's own programs (its settings, the file manager);
  // null: the real launcher. Tests pass a fake.
  class ProgramLauncher* launcher = nullptr;
};

}  // namespace brevanto::settings
