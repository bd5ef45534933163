/*
 * Places small executable scripts in temporary folders and checks which one SettingsProgram::find
 * returns, given the engine's folder and a search path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/ibus/SettingsProgram.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// Sets the mode explicitly on each call, so a second call on the same folder changes an existing
// file's permission.
std::filesystem::path program(const std::filesystem::path& folder, bool executable) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / SettingsProgram::kProgramName;
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

TEST(SettingsProgram, IsFoundBesideTheEngineFirstThenOnThePath) {
  const testing::TempDir dir;
  const std::filesystem::path engine = dir.path() / "engine";
  const std::filesystem::path bin = dir.path() / "bin";
  // The first three entries, a relative one, a folder that is never created and an empty one, must
  // be passed over to reach bin.
  const std::string searchPath =
      "relative:" + (dir.path() / "empty").string() + "::" + bin.string();
  std::filesystem::create_directories(engine);
  EXPECT_EQ(SettingsProgram::find(engine, searchPath), std::nullopt);

  program(bin, false);
  EXPECT_EQ(SettingsProgram::find(engine, searchPath), std::nullopt) << "not executable";
  const std::filesystem::path onPath = program(bin, true);
  EXPECT_EQ(SettingsProgram::find(engine, searchPath), onPath);
  // The copy on the path is still there, so this shows precedence.
  const std::filesystem::path beside = program(engine, true);
  EXPECT_EQ(SettingsProgram::find(engine, searchPath), beside);
}

}  // namespace
}  // namespace brevanto
