#pragma once

// A composition root exported on a private session bus, and a settings
// context whose engine link reaches it, both driven from the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/engineexports/EngineExports.h"
#include "app/settings/SettingsContext.h"
#include "platform/BundleIdentifier.h"
#include "tests/app/environment/EnvironmentTestSupport.h"
#include "tests/support/PrivateSessionBus.h"

namespace brevanto::testing {

struct ExportedEngine : BackendScratch {
  PrivateSessionBus bus;
  runtime::MainLoop loop;
  std::unique_ptr<AppEnvironment> environment;
  std::unique_ptr<enginebus::EngineBusServer> server;
  std::unique_ptr<enginebus::EngineBusClient> client;
  std::unique_ptr<platform::DefaultsStore> settingsDefaults;
  std::unique_ptr<DeveloperMode> settingsDeveloperMode;
  std::unique_ptr<settings::SettingsContext> context;
  // Run once the composition root exists; may give the dictation wiring.
  std::function<void(AppEnvironment&)> beforeExport;
  VoiceWiring* voice = nullptr;

  std::filesystem::path appFolder() const { return dir.path() / platform::kBundleIdentifier; }

  // False (with the reason logged by the test) when no bus could be had.
  bool start() {
    if (bus.address().empty()) return false;
    AppEnvironment::Places places;
    // The settings program finds the engine's stores in the app's folder.
    places.userDictionary = appFolder() / "userdict.sqlite";
    places.polishStyles = appFolder() / "styles.json";
    places.backends = sources();
    places.backends.secretsDirectory = appFolder() / "secrets";
    environment = std::make_unique<AppEnvironment>(shippedEngineData(), loop, AppEnvironment::FrontEnd{}, places);
    if (beforeExport) beforeExport(*environment);
    std::string problem;
    server = enginebus::EngineBusServer::connect(bus.address(), &problem);
    EXPECT_NE(server, nullptr) << problem;
    if (!server) return false;
    EXPECT_TRUE(exportEngineInterfaces(*server, *environment, &problem, voice)) << problem;
    EXPECT_TRUE(server->requestName(&problem)) << problem;
    client = enginebus::EngineBusClient::connect(bus.address(), &problem);
    EXPECT_NE(client, nullptr) << problem;
    settingsDefaults = std::make_unique<platform::DefaultsStore>(defaultsPath());
    settingsDeveloperMode = std::make_unique<DeveloperMode>(*settingsDefaults);
    context = std::make_unique<settings::SettingsContext>(
        settings::SettingsContext{loop, client.get(), *settingsDefaults, *settingsDeveloperMode, appFolder()});
    return client != nullptr;
  }

  // Runs the bus's and the loop's work until `done` holds or ten seconds pass.
  template <class Predicate>
  bool spinUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const bool busy = g_main_context_iteration(nullptr, FALSE) != FALSE;
      if (loop.runUntilIdle() == 0 && !busy) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

}  // namespace brevanto::testing
