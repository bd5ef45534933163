#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/app/AppTestSupport.h"
#include "tests/support/TempDir.h"

// Every test of this program, and every process it starts, sees home
// folders of its own: nothing is written into the user's, and nothing an
// earlier run learned is read back.

namespace brevanto::terminal {
namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<brevanto::testing::TempDir>();
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    testing::HomeFolders::chooseNoModelBackEnd(home_->path() / "config");
  }
  void TearDown() override { home_.reset(); }

  static std::string path() { return instance->home_ ? instance->home_->path().string() : std::string(); }
  static IsolatedHome* instance;

 private:
  std::unique_ptr<brevanto::testing::TempDir> home_;
};

IsolatedHome* IsolatedHome::instance =
    static_cast<IsolatedHome*>(::testing::AddGlobalTestEnvironment(new IsolatedHome));

TEST(IsolatedHomeTest, TheHomeFoldersAreTemporary) {
  const std::string home = IsolatedHome::path();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(std::string(std::getenv("XDG_DATA_HOME")), home + "/data");
  EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), home + "/config");
}

}  // namespace
}  // namespace brevanto::terminal
