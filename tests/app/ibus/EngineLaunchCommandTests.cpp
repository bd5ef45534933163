#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/ibus/EngineLaunchCommand.h"
#include "app/ibus/IBusEngineProcess.h"

namespace brevanto {
namespace {

using Kind = EngineLaunchCommand::Kind;

TEST(EngineLaunchCommand, OnlyTheFirstArgumentDecides) {
  struct Case {
    std::vector<std::string> arguments;
    EngineLaunchCommand expected;
  };
  const std::vector<Case> cases = {
      {{"brevanto-ibus"}, {Kind::launch, ""}},
      {{}, {Kind::launch, ""}},
      {{"brevanto-ibus", "-psn_0_12345"}, {Kind::launch, ""}},
      {{"brevanto-ibus", "word", "--help"}, {Kind::launch, ""}},
      {{"brevanto-ibus", "-h"}, {Kind::help, ""}},
      {{"brevanto-ibus", "--help", "--quit"}, {Kind::help, ""}},
      {{"brevanto-ibus", "--ibus"}, {Kind::startedByDaemon, ""}},
      {{"brevanto-ibus", "--xml"}, {Kind::componentXml, ""}},
      {{"brevanto-ibus", "--xml", "/usr/bin/brevanto-ibus"}, {Kind::componentXml, "/usr/bin/brevanto-ibus"}},
      {{"brevanto-ibus", "--quit"}, {Kind::quit, ""}},
      {{"brevanto-ibus", "--register-input-source"}, {Kind::registerInputSource, ""}},
      // An alias of registration, not of the copying install.
      {{"brevanto-ibus", "--install"}, {Kind::registerInputSource, ""}},
      {{"brevanto-ibus", "--enable-input-source"}, {Kind::enableInputSource, ""}},
      {{"brevanto-ibus", "--select-input-source"}, {Kind::selectInputSource, ""}},
      {{"brevanto-ibus", "--install-to-user"}, {Kind::installToUser, ""}},
      {{"brevanto-ibus", "--verify"}, {Kind::verify, ""}},
      {{"brevanto-ibus", "--status"}, {Kind::verify, ""}},
      {{"brevanto-ibus", "--lexicon-status", "extra"}, {Kind::lexiconStatus, ""}},
      {{"brevanto-ibus", "--Verify"}, {Kind::unknown, "--Verify"}},
      {{"brevanto-ibus", "--verify=yes"}, {Kind::unknown, "--verify=yes"}},
      {{"brevanto-ibus", "--"}, {Kind::unknown, "--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
    EXPECT_EQ(EngineLaunchCommand::parse(c.arguments), c.expected);
  }
}

TEST(EngineLaunchCommand, UsageTextIsSixteenLinesInTwoColumns) {
  const std::string expected =
      "Brevanto — 小鹤双拼 IME with an LLM-corrected Candidate #1.\n"
      "Usage:\n"
      "  Brevanto                         launch the IBus engine + its panel menu\n"
      "                                   (registering itself with the running\n"
      "                                   ibus-daemon, when not started by it)\n"
      "  Brevanto --install-to-user       copy this program into ~/.local/lib/\n"
      "                                   brevanto, register + enable it, verify\n"
      "  Brevanto --register-input-source register the input source (dev install)\n"
      "  Brevanto --enable-input-source   enable the shuangpin mode\n"
      "  Brevanto --select-input-source   select it active (dev only)\n"
      "  Brevanto --verify                print registration state (exit 0=enabled)\n"
      "  Brevanto --lexicon-status        print lexicon.bin/readings.bin/bigram.bin load\n"
      "                                   status: bundled/override, size, timing (exit\n"
      "                                   0=all loaded)\n"
      "  Brevanto --quit                  quit any running instance\n"
      "  Brevanto --help                  this help";
  EXPECT_EQ(EngineLaunchCommand::usage(), expected);
}

TEST(EngineProcessEntry, VerbsPrintTheirLinesAndEndWithTheirStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"brevanto-ibus", "-h"}, EngineLaunchCommand::usage() + "\n", "", 0},
      {{"brevanto-ibus", "--help", "x"}, EngineLaunchCommand::usage() + "\n", "", 0},
      {{"brevanto-ibus", "--verify=1"}, "", "Brevanto: unknown argument --verify=1\n", 2},
      {{"brevanto-ibus", "--"}, "", "Brevanto: unknown argument --\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runIBusEngineProcess(c.arguments, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(EngineProcessEntry, ComponentNamesTheGivenProgram) {
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(runIBusEngineProcess({"brevanto-ibus", "--xml", "/opt/b r/brevanto-ibus"}, out, err), 0);
  EXPECT_NE(out.str().find("<exec>&apos;/opt/b r/brevanto-ibus&apos; --ibus</exec>"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("<name>brevanto</name>"), std::string::npos);
}

}  // namespace
}  // namespace brevanto
