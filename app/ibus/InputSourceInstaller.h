#pragma once

// Installs the engine for the current user and manages its input source
// through IBus: copies the running program with its data into the user's
// install folder, stops other running engines, makes ibus-daemon read the
// installed component, enables and selects the engine and reports the
// registration state. The command-line verbs and the settings program's
// installer call the same operations; nothing is kept between calls, every
// operation asks IBus afresh. What an operation has to say goes to the
// reporter, as the lines the command line prints.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ibus/EngineProcessRegistry.h"
#include "app/ibus/IBusInputSources.h"
#include "app/ibus/IBusRegistrationState.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

struct InstallReport {
  std::string installedPath;
  // The registration line right after enabling.
  std::string verifyLine;
  bool parentEnabled = false;
  bool modeEnabled = false;
};

class InstallError : public std::runtime_error {
 public:
  enum class Kind { alreadyInPlace, copyFailed, runningInstanceWouldNotQuit, notRegistered };

  static InstallError alreadyInPlace(std::string installedPath);
  static InstallError copyFailed(std::string source, std::string destination,
                                 std::string underlying);
  static InstallError runningInstanceWouldNotQuit();
  static InstallError notRegistered();

  Kind kind() const noexcept { return kind_; }
  // The user's message (also what()).
  const std::string& errorDescription() const noexcept { return description_; }
  // The technical detail an installer window keeps beside it.
  const std::string& failureDetail() const noexcept { return detail_; }

 private:
  InstallError(Kind kind, std::string description, std::string detail);
  Kind kind_;
  std::string description_;
  std::string detail_;
};

class InputSourceInstaller {
 public:
  enum class Stream { out, err };
  using Reporter = std::function<void(Stream, const std::string& line)>;

  // The parent source is the component, the mode its one engine.
  static constexpr const char* kParentLabel = "parent";
  static constexpr const char* kModeLabel = "mode";
  static constexpr std::chrono::seconds kQuitPatience{5};
  static constexpr std::chrono::seconds kEnablePatience{10};

  struct Setup {
    InputSourceService* sources = nullptr;
    EngineProcessRegistry processes;
    // The running executable; its data is copied from `resourceFolder`.
    std::filesystem::path runningProgram;
    std::filesystem::path resourceFolder;
    std::filesystem::path installFolder;
    const runtime::Clock* clock = nullptr;
  };

  // This process: the running executable, its resources, the user's
  // install folder, the steady clock.
  static Setup setupForThisProcess(InputSourceService& sources);

  InputSourceInstaller(Setup setup, Reporter report);

  // The installed engine program: <install folder>/brevanto-ibus.
  std::filesystem::path installedProgram() const;

  // All false when no daemon answers.
  IBusRegistrationState registrationState() const;
  // Makes IBus read the installed component and reports its status.
  void registerInstalled() const;
  // `label` is kParentLabel or kModeLabel.
  void enableSource(const std::string& label) const;
  void select() const;
  std::vector<pid_t> otherRunningInstances() const;
  void quitRunningInstances() const;
  // Throws InstallError::runningInstanceWouldNotQuit.
  void quitRunningInstancesAndWait(std::chrono::seconds timeout) const;
  // Throws InstallError.
  InstallReport installToUser() const;

  // The verbs' exit statuses.
  int runInstallToUserCLI() const;
  int verify() const;

 private:
  void copyIntoInstallFolder() const;
  void say(Stream stream, const std::string& line) const;

  Setup setup_;
  Reporter report_;
};

}  // namespace brevanto
