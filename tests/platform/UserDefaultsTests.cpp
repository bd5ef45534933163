/*
 * Puts a JSON-file settings store through its reads and writes, with paths inside temporary
 * folders. Two stores sharing one path show that reads go to the file, and malformed files show
 * that reads find nothing while writes throw and leave the text as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(JsonFileDefaults, KeepsValuesInTheFileAndReadsItAfresh) {
  testing::TempDir dir;
  // The test never makes the config folder, so the first set() has to.
  const std::filesystem::path path = dir.path() / "config" / "defaults.json";
  JsonFileDefaults defaults(path);
  EXPECT_EQ(defaults.value("BrevantoGlassPieces"), std::nullopt);
  defaults.set("BrevantoGlassPieces", true);
  defaults.set("Name", "x");
  EXPECT_EQ(defaults.boolean("BrevantoGlassPieces"), true);
  EXPECT_EQ(defaults.boolean("Name"), std::nullopt);

  // Another writer's change shows at the next read.
  JsonFileDefaults other(path);
  other.remove("BrevantoGlassPieces");
  EXPECT_EQ(defaults.value("BrevantoGlassPieces"), std::nullopt);
  EXPECT_EQ(defaults.value("Name"), UserDefaults::Value("x"));
}

TEST(JsonFileDefaults, ADamagedFileReadsEmptyAndIsNeverOverwritten) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "defaults.json";
  // One text breaks off inside a value; the other is valid JSON, but its top level is an array.
  for (const std::string& damaged : {std::string("{\"a\": tru"), std::string("[1, 2]")}) {
    std::ofstream(path) << damaged;
    JsonFileDefaults defaults(path);
    EXPECT_EQ(defaults.value("a"), std::nullopt);
    EXPECT_THROW(defaults.set("a", true), DefaultsError);
    EXPECT_THROW(defaults.remove("a"), DefaultsError);
    EXPECT_EQ(contents(path), damaged);
  }
}

}  // namespace
}  // namespace brevanto::platform
