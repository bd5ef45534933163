#pragma once

// A settings page model's world in process: its own home folders (so the
// stored defaults, profiles and keys are the test's), a main loop on a
// manual clock, and no engine (the model link then works on the stored
// state, as the program does while no engine runs).

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/environment/DeveloperMode.h"
#include "app/settings/ProgramLauncher.h"
#include "app/settings/SettingsContext.h"
#include "platform/DefaultsStore.h"
#include "platform/Paths.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "tests/support/TempDir.h"

namespace brevanto::testing {

class SettingsWorld {
 public:
  SettingsWorld() {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    setenv("HF_HUB_CACHE", (home_.path() / "hub").c_str(), 1);
    unsetenv("HF_HOME");
    defaults_.emplace(platform::userDefaultsPath());
    developerMode_.emplace(*defaults_);
    context_.emplace(settings::SettingsContext{loop_, nullptr, *defaults_, *developerMode_, home_.path() / "data"});
  }
  ~SettingsWorld() {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (saved_[i]) {
        setenv(names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(names[i]);
      }
    }
  }
  SettingsWorld(const SettingsWorld&) = delete;
  SettingsWorld& operator=(const SettingsWorld&) = delete;

  settings::SettingsContext& context() { return *context_; }
  runtime::ManualClock& clock() { return clock_; }
  runtime::MainLoop& loop() { return loop_; }
  DeveloperMode& developerMode() { return *developerMode_; }
  const std::filesystem::path& home() const { return home_.path(); }
  // The defaults file as another process would read it now.
  platform::DefaultsStore storedDefaults() const { return platform::DefaultsStore(platform::userDefaultsPath()); }

  // Runs the loop until `done` holds; fails the test when it never does.
  void runUntil(const std::function<bool()>& done, const char* what) {
    EXPECT_TRUE(loop_.runUntil(done, std::chrono::seconds(10))) << "waiting for " << what;
  }

 private:
  static constexpr const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HF_HUB_CACHE",
                                          "HF_HOME"};
  TempDir home_;
  std::vector<std::optional<std::string>> saved_;
  runtime::ManualClock clock_;
  runtime::MainLoop loop_{clock_};
  std::optional<platform::DefaultsStore> defaults_;
  std::optional<DeveloperMode> developerMode_;
  std::optional<settings::SettingsContext> context_;
};

}  // namespace brevanto::testing

// A lighter context over a scratch folder with no engine, for the pages
// that need no home folders of their own.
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


// A page over a scratch folder with a manual clock and a launcher that
// only records what it was asked to start.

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
