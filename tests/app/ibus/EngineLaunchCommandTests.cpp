/*
 * Checks how the engine program reads its command line, from parsing through the usage text to the
 * output and exit status of the whole process entry. The parse tests compare the resulting command
 * as a value, and the process tests run the same arguments through runIBusEngineProcess with
 * string streams in place of the terminal. The process rows use verbs that print and return, so no
 * engine has to be started.
 */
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
  // An unrecognised first argument counts as an error if it starts with "--", and is then kept
  // whole, so "--verify=yes" is not split at the equals sign. A plain word or "-psn_0_12345"
  // launches normally, as does an empty list. Later arguments are ignored except the program path
  // after "--xml".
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
    // The size check keeps the rows with no argument, or no program name at all, from reading past
    // the end.
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
    EXPECT_EQ(EngineLaunchCommand::parse(c.arguments), c.expected);
  }
}

TEST(EngineLaunchCommand, UsageTextNamesThisProgramAndEveryVerbInTwoColumns) {
  const std::string usage = EngineLaunchCommand::usage();
  EXPECT_TRUE(usage.starts_with("brevanto-ibus — 小鹤双拼 IME with an LLM-corrected Candidate #1.\nUsage:\n"));
  EXPECT_EQ(usage.find("Brevanto "), std::string::npos) << "the program is brevanto-ibus";
  // "--install " ends in a space so that the longer "--install-to-user" cannot satisfy the search
  // in its place.
  for (const char* verb : {"--ibus", "--xml", "--install-to-user", "--register-input-source", "--install ",
                           "--enable-input-source", "--select-input-source", "--verify", "--status",
                           "--lexicon-status", "--quit", "--help"}) {
    EXPECT_NE(usage.find("  brevanto-ibus " + std::string(verb)), std::string::npos) << verb;
  }
  EXPECT_NE(usage.find("~/.local/lib/brevanto,"), std::string::npos) << "the path stays on one line";
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    // Skips the title and the "Usage:" heading, which are not part of the two columns.
    if (!line.starts_with("  ")) continue;
    // Descriptions and their continuation lines begin at the 41st character.
    ASSERT_GT(line.size(), 40U) << line;
    EXPECT_EQ(line[39], ' ') << line;
    EXPECT_NE(line[40], ' ') << line;
    // A line that names no verb continues the description above it, so it must be blank right up
    // to the second column.
    if (!line.starts_with("  brevanto-ibus")) {
      EXPECT_EQ(line.find_first_not_of(' '), 40U) << line;
    }
  }
}

TEST(EngineProcessEntry, VerbsPrintTheirLinesAndEndWithTheirStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  // Help goes to standard output with status 0, and an unknown argument goes to the error stream
  // with status 2. The usage text has no final newline of its own; the process adds it.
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
  // The space in the path is deliberate. The program has to be quoted for the command line that
  // IBus runs, and those quotes are then escaped for XML.
  ASSERT_EQ(runIBusEngineProcess({"brevanto-ibus", "--xml", "/opt/b r/brevanto-ibus"}, out, err), 0);
  EXPECT_NE(out.str().find("<exec>&apos;/opt/b r/brevanto-ibus&apos; --ibus</exec>"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("<name>brevanto</name>"), std::string::npos);
}

}  // namespace
}  // namespace brevanto
