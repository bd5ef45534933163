/*
 * Checks where the loader takes its data files from and what it does when one is missing, damaged
 * or not a regular file. A fixture fills a temporary resource folder with small valid files and
 * points XDG_DATA_HOME at a second, empty folder. Tests then place files in that folder's override
 * directory, or remove a resource, before they load. The environment variable is shared by the
 * whole process and is put back when the fixture is destroyed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/engine/EngineLoader.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/ReadingsWriter.h"
#include "platform/ResourceBundle.h"
#include "tests/core/engine/ConversionEngineFixture.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// Points XDG_DATA_HOME at a folder for the test's duration.
class DataHome {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may become invalid
  // once the variable changes.
  explicit DataHome(const std::filesystem::path& path) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // A copy would restore the variable a second time, possibly after another object had changed it.
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

 private:
  // Empty when the variable was not set, so that the destructor can tell this from a variable set
  // to an empty string.
  std::optional<std::string> saved_;
};

// dataHome_ must be declared before home_, whose constructor uses its path. Destruction runs in
// reverse, so the variable is restored before the folder it names goes away.
class EngineLoaderTest : public ::testing::Test {
 protected:
  EngineLoaderTest() : home_(dataHome_.path()) {
    resources_.write("lexicon.bin", writeLexicon(testing::fixtureKeys()));
    resources_.write("bigram.bin", writeAssociationV2(testing::fixtureAssociationSource()));
    resources_.write("readings.bin", writeReadings({{"你", {"ni"}}}));
    resources_.write("english_words.tsv", std::string_view("hello\thello\tn\t5.0\n"));
    options_.resourceDirectory = resources_.path();
  }

  // Creates the directory on first use and accepts an existing one. Tests that never call it run
  // without overrides.
  std::filesystem::path overrideFolder() const {
    const auto folder = dataHome_.path() / "Brevanto";
    std::filesystem::create_directories(folder);
    return folder;
  }

  testing::TempDir resources_;
  testing::TempDir dataHome_;
  DataHome home_;
  EngineLoader::Options options_;
};

TEST_F(EngineLoaderTest, ShippedFilesAreMappedAndConvert) {
  const EngineLoader loader(options_);
  const EngineLoader::Source source = loader.locate("lexicon.bin");
  EXPECT_FALSE(source.isOverride);
  EXPECT_EQ(source.path, resources_.path() / "lexicon.bin");
  EXPECT_TRUE(loader.bytes("bigram.bin").isMapped());
  EXPECT_EQ(loader.readings().readings("你"), std::vector<std::string>{"ni"});
  const ConversionEngine engine = loader.engine();
  EXPECT_EQ(engine.convert("nihc", UserBoostOverlay::empty(), 0).engineBest, "你好");
  // The fixture's English file has one row.
  EXPECT_EQ(engine.english().count(), 1U);
}

TEST_F(EngineLoaderTest, OverridesAreReadWholeAndWin) {
  testing::TempDir scratch;
  const auto folder = overrideFolder();
  // The override is written in a scratch folder and then copied into place, which leaves the
  // resource folder's own lexicon.bin as it was.
  std::filesystem::copy_file(
      scratch.write("lexicon.bin", writeLexicon({{"nihc", {{"拟好", 9.0f}}}})),
      folder / "lexicon.bin");
  const EngineLoader loader(options_);
  const EngineLoader::Source source = loader.locate("lexicon.bin");
  EXPECT_TRUE(source.isOverride);
  EXPECT_FALSE(loader.bytes("lexicon.bin").isMapped());
  // Overrides apply file by file: the engine below combines the replaced lexicon with the bigram
  // file from the resources.
  EXPECT_FALSE(loader.locate("bigram.bin").isOverride);
  EXPECT_EQ(loader.engine().convert("nihc", UserBoostOverlay::empty(), 0).engineBest, "拟好");

  EngineLoader::Options shippedOnly = options_;
  // The override file is still present here, so getting 你好 shows that the option makes the loader
  // ignore it.
  shippedOnly.useOverrides = false;
  EXPECT_EQ(
      EngineLoader(shippedOnly).engine().convert("nihc", UserBoostOverlay::empty(), 0).engineBest,
      "你好");
}

TEST_F(EngineLoaderTest, MissingAndCorruptFilesThrowTypedErrors) {
  std::filesystem::remove(resources_.path() / "bigram.bin");
  const EngineLoader loader(options_);
  try {
    loader.association();
    // Reached only when nothing was thrown; without it a silent success would pass the test.
    FAIL() << "no error";
  } catch (const platform::ResourceNotFound& error) {
    EXPECT_EQ(error.fileName(), "bigram.bin");
  }
  // A corrupt override is reported, not silently replaced by the shipped file.
  std::filesystem::copy_file(resources_.write("broken.bin", std::string_view("BVX1")),
                             overrideFolder() / "lexicon.bin");
  EXPECT_THROW(loader.lexicon(FlypyScheme::flypy()), LexiconBlobFormat::ParseError);
}

TEST_F(EngineLoaderTest, SpecialFilesInTheOverrideFolderFailWithoutHanging) {
  const auto folder = overrideFolder();
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
  // an end. A plain open and read to the end would therefore hang on the first and never finish on
  // the second.
  ASSERT_EQ(::mkfifo((folder / "bigram.bin").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "lexicon.bin");
  const EngineLoader loader(options_);
  EXPECT_THROW(loader.association(), platform::FileError);
  EXPECT_THROW(loader.lexicon(FlypyScheme::flypy()), platform::FileError);
  EXPECT_THROW(loader.engine(), platform::FileError);
}

}  // namespace
}  // namespace brevanto
