/*
 * Checks the order in which an engine launch runs its steps and where it stops when the server
 * fails. Recorder supplies steps that do nothing but log themselves, and EngineLaunch::run calls
 * them while reporting its progress to a trace callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ibus/EngineLaunch.h"

namespace brevanto {
namespace {

struct Recorder {
  std::vector<std::string> steps;
  bool serverStarts = true;

  // The steps hold a pointer to this Recorder, so it must stay alive and in place until the run
  // ends.
  EngineLaunch::Steps launchSteps() {
    EngineLaunch::Steps launch;
    launch.startServer = [this](const std::string& connection, const std::string& bundle) {
      steps.push_back("start " + connection + " for " + bundle);
      return serverStarts;
    };
    launch.resetStaleChoice = [this] { steps.push_back("reset"); };
    launch.makeCompositionRoot = [this] { steps.push_back("root"); };
    launch.startLaunchTask = [this] { steps.push_back("task"); };
    return launch;
  }
};

TEST(EngineLaunch, RunsTheStepsInOrderWithTheBuiltInIdentifier) {
  Recorder recorder;
  // The trace goes into the same list as the steps, which shows that a step is reported after it
  // has run: "reset" comes before "resetStaleChoice".
  EXPECT_TRUE(EngineLaunch::run(recorder.launchSteps(), [&recorder](const std::string& step) {
    recorder.steps.push_back(step);
  }));
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{
                "bundleIdentifier org.brevanto.inputmethod.Brevanto",
                // IBus waits for the component's own name.
                "connectionName org.brevanto.inputmethod.Brevanto",
                "start org.brevanto.inputmethod.Brevanto for org.brevanto.inputmethod.Brevanto",
                "server",
                "reset",
                "resetStaleChoice",
                "root",
                "compositionRoot",
                "task",
                "launchTask",
            }));
}

TEST(EngineLaunch, AServerThatDoesNotStartEndsTheLaunchBeforeTheCompositionRoot) {
  Recorder recorder;
  recorder.serverStarts = false;
  std::vector<std::string> trace;
  // A separate trace list here, so the size of recorder.steps counts executed steps alone: the
  // failed start and nothing after it.
  EXPECT_FALSE(EngineLaunch::run(recorder.launchSteps(),
                                 [&trace](const std::string& step) { trace.push_back(step); }));
  EXPECT_EQ(recorder.steps.size(), 1u);
  EXPECT_EQ(trace.back(), "server failed");
}

}  // namespace
}  // namespace brevanto
