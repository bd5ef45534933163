/*
 * Checks what the program does with its command line, at three levels: the parser alone, the
 * process entry called inside the test with string streams, and the built executable started
 * through a shell. The last two both yield an Outcome, so status, output and error text are
 * checked in the same way. The expected statuses follow one scheme: 0 for success, 2 for a refused
 * command line or key script, and 1 when a keys file, a terminal or the lexicon is not there.
 * Shell runs write into a temporary folder, and the texts are read back once the command has
 * ended.
 */
#include "app/terminal/ProcessEntry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/LaunchCommand.h"
#include "tests/support/TempDir.h"

namespace brevanto::terminal {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchCommand::Kind;

// The argument after the program name picks the kind, and a plain word there still launches. For
// --keys and --keys-file the number of arguments matters too: none after the option is
// missingValue, more than one is extraArgument.
TEST(LaunchCommandTest, OnlyTheFirstArgumentDecides) {
  struct Case {
    std::vector<std::string> arguments;
    LaunchCommand expected;
  };
  // The text beside the kind is the option's value or, for a refusal, the argument to blame: in
  // "--keys nihc --keys wode" that is the second "--keys". An empty value is still a value, so
  // "--keys" followed by "" is accepted.
  const std::vector<Case> cases = {
      {{"brevanto"}, {Kind::launch, ""}},
      {{"brevanto", "-psn_0_1234"}, {Kind::launch, ""}},
      {{"brevanto", "word", "--help"}, {Kind::launch, ""}},
      {{"brevanto", "-h"}, {Kind::help, ""}},
      {{"brevanto", "--help", "--nonsense"}, {Kind::help, ""}},
      {{"brevanto", "--keys", "nihc "}, {Kind::keys, "nihc "}},
      {{"brevanto", "--keys", ""}, {Kind::keys, ""}},
      {{"brevanto", "--keys-file", "f.txt"}, {Kind::keysFile, "f.txt"}},
      // Nothing after the value is dropped silently: a second script, or
      // keys split at an unquoted space.
      {{"brevanto", "--keys", "nihc", "--keys", "wode"}, {Kind::extraArgument, "--keys"}},
      {{"brevanto", "--keys-file", "f.txt", "x"}, {Kind::extraArgument, "x"}},
      {{"brevanto", "--keys"}, {Kind::missingValue, "--keys"}},
      {{"brevanto", "--keys-file"}, {Kind::missingValue, "--keys-file"}},
      {{"brevanto", "--Help"}, {Kind::unknown, "--Help"}},
      {{"brevanto", "--keys=nihc"}, {Kind::unknown, "--keys=nihc"}},
      {{"brevanto", "--"}, {Kind::unknown, "--"}},
      {{"brevanto", "--install-to-user"}, {Kind::unknown, "--install-to-user"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchCommand::parse(c.arguments), c.expected) << c.arguments.back();
  }
}

TEST(LaunchCommandTest, TheUsageTextKeepsItsColumns) {
  std::istringstream in(LaunchCommand::usage());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Lets the checks below index lines[0] and lines[1].
  ASSERT_GT(lines.size(), 4U);
  // It promises nothing this build does not do (no model rows yet).
  EXPECT_EQ(lines[0], "Brevanto — 小鹤双拼 (Xiaohe double pinyin) input method, in this terminal.");
  EXPECT_EQ(LaunchCommand::usage().find("LLM"), std::string::npos);
  EXPECT_EQ(lines[1], "Usage:");
  for (const std::string& line : lines) {
    // A verb line or its continuation: the description starts in column 36.
    if (line.rfind("  brevanto", 0) == 0 || line.rfind("   ", 0) == 0) {
      ASSERT_GT(line.size(), 36U) << line;
      // Index 35 is column 36 counted from one. Together with the blank required before it, this
      // catches a description that starts too late as well as a verb long enough to run into the
      // description.
      EXPECT_NE(line[35], ' ') << line;
      EXPECT_EQ(line[34], ' ') << line;
    }
  }
  EXPECT_NE(LaunchCommand::usage().find("{shift}"), std::string::npos);
  // The caller adds the line end: the help output is expected to be usage() plus one "\n".
  EXPECT_NE(LaunchCommand::usage().back(), '\n');
}

// What a run leaves behind, whether in process or through the shell. From runBinary a status of -1
// means that the shell did not exit normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Here the caller passes the program name as the first argument; runBinary takes only what follows
// it.
Outcome runInProcess(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runProcess(arguments, out, err);
  return {status, out.str(), err.str()};
}

// Help goes to the output stream, and complaints go to the error stream with the "Brevanto: "
// prefix. Where the output of a refused run is checked, it has to be empty.
TEST(ProcessEntryTest, HelpUnknownArgumentsAndMissingValues) {
  const Outcome help = runInProcess({"brevanto", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, LaunchCommand::usage() + "\n");
  EXPECT_EQ(help.err, "");

  const Outcome unknown = runInProcess({"brevanto", "--verify=1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Brevanto: unknown argument --verify=1\n");

  const Outcome missing = runInProcess({"brevanto", "--keys-file"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "Brevanto: --keys-file needs a value\n");

  // A bad script fails before any data is loaded.
  const Outcome bad = runInProcess({"brevanto", "--keys", "{"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "Brevanto: key script: \"{\" without \"}\" at offset 0\n");

  const Outcome twice = runInProcess({"brevanto", "--keys", "ni", "--keys", "hc"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err,
            "Brevanto: unexpected argument --keys (one --keys or --keys-file, as the last "
            "argument; quote keys with spaces)\n");

  // Bad bytes never reach the committed text; the position is in characters.
  const Outcome bytes = runInProcess({"brevanto", "--keys", "你好\xff"});
  EXPECT_EQ(bytes.status, 2);
  EXPECT_EQ(bytes.out, "");
  EXPECT_EQ(bytes.err, "Brevanto: key script: not valid UTF-8 at character 3\n");

  const Outcome noFile = runInProcess({"brevanto", "--keys-file", "/nonexistent/keys.txt"});
  // Status 1 rather than 2, since the command line itself is well formed.
  EXPECT_EQ(noFile.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The reason after
  // the dash is left open.
  EXPECT_EQ(noFile.err.rfind("Brevanto: cannot read the keys file — ", 0), 0U) << noFile.err;
}

// --- The built executable, end to end ---

fs::path appPath() {
  // A non-empty BREVANTO_APP wins over the path built into the test; an empty one counts as unset.
  if (const char* env = std::getenv("BREVANTO_APP"); env != nullptr && *env != '\0') return env;
  return BREVANTO_APP_PATH;
}

// Makes one shell word of any text, so blanks and braces in key scripts reach the program
// unchanged. Between single quotes the shell treats nothing as special except the closing quote.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, not
// an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the executable with its input from /dev/null (not a terminal).
Outcome runBinary(const std::vector<std::string>& arguments) {
  const testing::TempDir dir;
  // Home folders of its own: what one run learns never reaches the next.
  std::string command = "XDG_DATA_HOME=" + quoted((dir.path() / "data").string()) +
                        " XDG_CONFIG_HOME=" + quoted((dir.path() / "config").string()) + " " +
                        quoted(appPath().string());
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  // The redirections stay outside the quotes, or the shell would hand them over as arguments. Two
  // separate files let a test demand an empty error text.
  command += " </dev/null >" + quoted((dir.path() / "out").string()) + " 2>" +
             quoted((dir.path() / "err").string());
  // Returns only after the command has ended, so both files are complete when they are read.
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, slurp(dir.path() / "out"), slurp(dir.path() / "err")};
}

TEST(BrevantoBinaryTest, KeysTypeChineseWithTheShippedData) {
  const Outcome run = runBinary({"--keys", "nihc,wode "});
  EXPECT_EQ(run.status, 0) << run.err;
  // Nothing but the transcript: log lines only when a level is asked for.
  EXPECT_EQ(run.err, "");
  // Pins the commit to the Space key: the commit line must come straight after that key's own
  // line.
  EXPECT_NE(run.out.find("key {space}\n  commit: 你好，我的\n"), std::string::npos) << run.out;
  // The leading "\n" makes sure that the match begins a line, and ends_with that nothing follows
  // it.
  EXPECT_TRUE(run.out.ends_with("\nfinal committed text: 你好，我的\n")) << run.out;
}

TEST(BrevantoBinaryTest, KeysFromAFile) {
  const testing::TempDir dir;
  // Line breaks in the file are left out.
  const fs::path file = dir.write("keys.txt", "nihc,\nwode{space}\n");
  // The file spells the last key as {space} where the test above types a blank; both must end in
  // the same text.
  const Outcome run = runBinary({"--keys-file", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\nfinal committed text: 你好，我的\n")) << run.out;
}

TEST(BrevantoBinaryTest, StatusesAndMessagesOfTheEntry) {
  const Outcome help = runBinary({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, LaunchCommand::usage() + "\n");

  const Outcome unknown = runBinary({"--status"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "Brevanto: unknown argument --status\n");
  EXPECT_EQ(unknown.out, "");

  // Without a terminal the interactive front end says how to go on.
  const Outcome noTerminal = runBinary({});
  EXPECT_EQ(noTerminal.status, 1);
  EXPECT_EQ(noTerminal.err,
            "Brevanto: the terminal front end needs a terminal; use --keys or --keys-file "
            "(see --help)\n");
}

// Builds its own command because runBinary has no way to set BREVANTO_RESOURCE_DIR, which points
// at an empty folder here. The script "ni" is well formed, so the run gets past parsing and fails
// on the data, with status 1 instead of 2.
TEST(BrevantoBinaryTest, AMissingLexiconStopsWithTheLoadMessage) {
  const testing::TempDir empty;
  const std::string command = "BREVANTO_RESOURCE_DIR=" + quoted(empty.path().string()) + " " +
                              "XDG_DATA_HOME=" + quoted(empty.path().string()) + " " +
                              quoted(appPath().string()) + " --keys ni </dev/null >/dev/null 2>" +
                              quoted((empty.path() / "err").string());
  const int raw = std::system(command.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, hence the stop here.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = slurp(empty.path() / "err");
  EXPECT_EQ(err.rfind("Brevanto: failed to load lexicon/readings/associations — ", 0), 0U) << err;
}

}  // namespace
}  // namespace brevanto::terminal
