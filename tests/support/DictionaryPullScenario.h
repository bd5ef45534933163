#pragma once

// A terminal front end signed in to a loopback stand-in of the hosted
// service whose cloud copy holds many words this machine has never seen.
// The pull runs on a task, as the engine runs it, while the main thread
// types: each key is pressed and the loop's jobs after it are run, and the
// longest of these is the longest the user waited for a key. Shared by the
// benchmark and the test that the engine answers keys during a pull.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "app/account/AccountCredentialStore.h"
#include "app/host/EngineData.h"
#include "app/terminal/KeyScript.h"
#include "app/terminal/TerminalHost.h"
#include "tests/support/ManyWords.h"
#include "core/learning/SyncRecords.h"
#include "platform/SecretStore.h"
#include "platform/Text.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::testing {

class DictionaryPullScenario {
  // The scenario's home, removed with it (the benchmark has no test
  // support library).
  class Home {
   public:
    Home() {
      std::string pattern = (std::filesystem::temp_directory_path() / "brevanto-pull-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      path_ = pattern;
    }
    ~Home() {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

   private:
    std::filesystem::path path_;
  };

 public:
  struct Typed {
    std::chrono::nanoseconds longestKey{0};
    std::chrono::nanoseconds p99Key{0};  // 99 of 100 keys took at most this
    int keysDuringPull = 0;
    std::chrono::nanoseconds pull{0};
    bool pullFinished = false;
  };

  DictionaryPullScenario(const EngineData& data, int words) : DictionaryPullScenario(data, manyNewWords(words)) {}

  // The cloud copy holds `cloud`.
  DictionaryPullScenario(const EngineData& data, const SyncRecords& cloud)
      : service_(options()), loop_(std::make_unique<runtime::MainLoop>()) {
    fakeendpoint::ScriptedReply reply;
    reply.body = encodeSyncRecords(cloud);
    service_.route("/v1/dictionary", std::move(reply));
    std::filesystem::create_directories(home_.path() / "config");
    std::ofstream(defaultsPath()) << R"({"BrevantoBackendPreference": "off", "BrevantoHostedBaseURL": ")"
                                  << service_.baseURL() << "\"}\n";
    platform::FileSecretStore secrets(secretsDirectory());
    account::AccountCredentialStore(secrets, service_.baseURL()).store("loopback-credential", "me@example.com");
    ModelBackends::Sources sources;
    sources.defaultsPath = defaultsPath();
    sources.secretsDirectory = secretsDirectory();
    sources.watchInterval = std::nullopt;
    host_ = std::make_unique<terminal::TerminalHost>(data, *loop_, terminal::TerminalHost::ModelTime::scripted,
                                                     home_.path() / "data" / "userdict.sqlite", sources);
  }

  terminal::TerminalHost& host() { return *host_; }

  // Keys the user types, as the front end answers them.
  void type(const std::string& script) {
    for (const terminal::Keystroke& key : terminal::KeyScript::parse(script)) {
      host_->press(key);
      loop_->runUntilIdle();
      host_->settleModels();
    }
  }

  // Starts the pull and types a word and rubs it out again, over and over,
  // until the pull has ended or `deadline` has passed.
  Typed typeWhilePulling(std::chrono::steady_clock::duration deadline) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    Clock::time_point finished = start;
    runtime::Task<void> pull = runtime::spawn([&] {
      host_->environment().accountOperations().pullDictionaryAfterSignIn();
      finished = Clock::now();
      done = true;
    });
    Typed typed = typeUntil([&] { return done || Clock::now() - start >= deadline; });
    pull.cancel();
    pull.join();
    typed.pullFinished = done;
    if (done) typed.pull = finished - start;
    // What the pull posted to the loop, if anything, runs now.
    loop_->runUntilIdle();
    return typed;
  }

  // The same typing with no pull: the longest key of this machine as it is.
  Typed typeFor(std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    return typeUntil([end] { return std::chrono::steady_clock::now() >= end; });
  }

 private:
  template <class Stop>
  Typed typeUntil(Stop stop) {
    using Clock = std::chrono::steady_clock;
    const std::vector<terminal::Keystroke> keys =
        terminal::KeyScript::parse("nihc{backspace}{backspace}{backspace}{backspace}");
    Typed typed;
    std::vector<std::chrono::nanoseconds> took;
    // Whole rounds, so no composition is left in the field.
    for (std::size_t i = 0;; ++i) {
      const bool stopped = stop();
      if (stopped && i % keys.size() == 0) break;
      const Clock::time_point before = Clock::now();
      host_->press(keys[i % keys.size()]);
      loop_->runUntilIdle();
      took.push_back(Clock::now() - before);
      if (!stopped) ++typed.keysDuringPull;
    }
    std::sort(took.begin(), took.end());
    typed.longestKey = took.back();
    typed.p99Key = took[took.size() * 99 / 100];
    return typed;
  }

  static fakeendpoint::FakeEndpointOptions options() {
    fakeendpoint::FakeEndpointOptions options;
    options.routesOnly = true;
    options.lifetime = std::chrono::minutes(5);
    return options;
  }
  std::filesystem::path defaultsPath() const {
    return home_.path() / "config" / "defaults.json";
  }
  std::filesystem::path secretsDirectory() const { return home_.path() / "secrets"; }

  Home home_;
  fakeendpoint::FakeEndpointServer service_;
  std::unique_ptr<runtime::MainLoop> loop_;
  std::unique_ptr<terminal::TerminalHost> host_;
};

}  // namespace brevanto::testing
