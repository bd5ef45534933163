#pragma once

// What a page model test builds its page over: a scratch data folder and
// user defaults, the program's loop on a manual clock, the developer switch
// and a launcher that only records what it was asked to start.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/environment/DeveloperMode.h"
#include "app/settings/ProgramLauncher.h"
#include "app/settings/SettingsContext.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/TempDir.h"

namespace brevanto::settings::testing {

class RecordingLauncher final : public ProgramLauncher {
 public:
  std::set<std::string> installed;
  bool starts = true;
  std::vector<std::vector<std::string>> launched;

  bool isAvailable(const std::string& program) const override { return installed.contains(program); }
  bool launch(const std::vector<std::string>& arguments) override {
    launched.push_back(arguments);
    return starts && installed.contains(arguments.front());
  }
};

struct PageScratch {
  brevanto::testing::TempDir dir;
  runtime::ManualClock clock;
  runtime::MainLoop loop{clock};
  platform::DefaultsStore defaults{dir.path() / "defaults.json"};
  DeveloperMode developerMode{defaults};
  RecordingLauncher launcher;
  SettingsContext context{loop, nullptr, defaults, developerMode, dir.path() / "data", &launcher};

  // Moves the manual clock and runs what came due.
  void advance(runtime::Clock::Duration by) {
    clock.advance(by);
    loop.runUntilIdle();
  }
};

}  // namespace brevanto::settings::testing
