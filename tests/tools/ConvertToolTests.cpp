/*
 * Runs the built converter through the shell with its three streams redirected to files in a
 * temporary directory, then compares exit status and text. The tests tell status 2, for bad input
 * or a folder that does not exist, from status 1, for a folder whose data cannot be loaded.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempDir.h"

// brevanto-convert's refusals: input it cannot convert faithfully and a data
// folder that is not there.

namespace brevanto {
namespace {

namespace fs = std::filesystem;

// The status is the exit code, or -1 when the process did not exit normally.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun convert(const std::string& input, const std::string& arguments = {}) {
  const testing::TempDir dir;
  const fs::path in = dir.write("in.txt", input);
  // The paths are quoted here but the arguments go in as they are, so a caller must quote whatever
  // the shell would split.
  const std::string command = std::string("'") + BREVANTO_CONVERT_PATH + "' " + arguments + " <'" +
                              in.string() + "' >'" + (dir.path() / "out").string() + "' 2>'" +
                              (dir.path() / "err").string() + "'";
  const int raw = std::system(command.c_str());
  // Both files are read into strings before dir is destroyed on return.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.path() / "out"),
          slurp(dir.path() / "err")};
}

TEST(ConvertTool, InvalidUtf8IsRefusedWithItsLineAndCharacter) {
  const ToolRun run = convert("nihc\nwo你\xe4\xbd\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "brevanto-convert: line 2 is not valid UTF-8 at character 4\n");
  // The lines before it were converted, and none of the bad bytes came out.
  EXPECT_EQ(run.out, "你好\n");
}

TEST(ConvertTool, AMissingResourcesFolderIsNamed) {
  const ToolRun run = convert("nihc\n", "--resources /nonexistent/brevanto");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "brevanto-convert: --resources /nonexistent/brevanto: no such folder\n");
  // This folder exists but is empty, so the run gets past the folder check and fails on loading
  // instead, with status 1.
  const testing::TempDir empty;
  const ToolRun bare = convert("nihc\n", "--resources '" + empty.path().string() + "'");
  EXPECT_EQ(bare.status, 1);
  // Finding the text at position 0 makes this a prefix test; the reason after the colon is left
  // open and printed on failure.
  EXPECT_EQ(bare.err.rfind("brevanto-convert: cannot load the data in " + empty.path().string() +
                               ": ",
                           0),
            0U)
      << bare.err;
}

}  // namespace
}  // namespace brevanto
