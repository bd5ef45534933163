/*
 * Checks three small parts around the models: where model folders are looked for, the values that
 * describe a model's state and loading phase, and what a runner does when it overrides only the
 * required members. Folder lookup takes its variables from a function, so the tests pass a map and
 * a temporary home instead of the real environment. The paths are then derived from the resulting
 * folders in a separate step, which can also be tested with folders filled in by hand.
 */
#include <gtest/gtest.h>

#include <map>

#include "llm/models/CorrectionModelRunner.h"
#include "llm/models/MLXModelPaths.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;

// The lambda owns the map, so it stays valid after this function returns. A name that is not in
// the map reads as an unset variable.
MLXModelPaths::EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(MLXModelPathsTest, FoldersFollowTheXdgAndHuggingFaceVariables) {
  testing::TempDir home;
  const auto folders = MLXModelPaths::systemFolders(environment({{"HOME", home.path().string()}}));
  EXPECT_EQ(MLXModelPaths::defaultCacheDirectory(folders),
            home.path() / ".local/share/org.brevanto.inputmethod.Brevanto/models");
  EXPECT_EQ(MLXModelPaths::huggingFaceHubCache(folders), home.path() / ".cache/huggingface/hub");
  EXPECT_EQ(MLXModelPaths::documentsHuggingFaceCache(folders), home.path() / "Documents/huggingface");

  // HF_HOME wins over XDG_CACHE_HOME: the hub cache is /hf/hub, not a folder below /c.
  const auto withData = MLXModelPaths::systemFolders(environment(
      {{"HOME", home.path().string()}, {"XDG_DATA_HOME", "/data"}, {"HF_HOME", "/hf"}, {"XDG_CACHE_HOME", "/c"}}));
  EXPECT_EQ(MLXModelPaths::defaultCacheDirectory(withData), fs::path("/data/org.brevanto.inputmethod.Brevanto/models"));
  EXPECT_EQ(MLXModelPaths::huggingFaceHubCache(withData), fs::path("/hf/hub"));

  const auto withHub = MLXModelPaths::systemFolders(
      environment({{"HOME", home.path().string()}, {"HF_HUB_CACHE", "/hubcache"}, {"HF_HOME", "/hf"}}));
  // HF_HUB_CACHE names the hub folder itself, so it beats HF_HOME and gets no "hub" appended.
  EXPECT_EQ(MLXModelPaths::huggingFaceHubCache(withHub), fs::path("/hubcache"));

  // Relative values are not folders.
  const auto relative = MLXModelPaths::systemFolders(
      environment({{"HOME", home.path().string()}, {"XDG_DATA_HOME", "data"}, {"HF_HUB_CACHE", "hub"}}));
  // "data" and "hub" are ignored, which leaves the same paths as with the variables unset.
  EXPECT_EQ(MLXModelPaths::defaultCacheDirectory(relative),
            home.path() / ".local/share/org.brevanto.inputmethod.Brevanto/models");
  EXPECT_EQ(MLXModelPaths::huggingFaceHubCache(relative), home.path() / ".cache/huggingface/hub");
}

TEST(MLXModelPathsTest, DocumentsComeFromTheUserDirsFile) {
  testing::TempDir home;
  // The comment line is skipped, the quotes are removed and $HOME is replaced by the home folder
  // given in the environment.
  home.write(".config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  auto folders = MLXModelPaths::systemFolders(environment({{"HOME", home.path().string()}}));
  EXPECT_EQ(MLXModelPaths::documentsHuggingFaceCache(folders), home.path() / "Dokumente/huggingface");

  // A documents folder set to the home folder itself is turned off.
  home.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  // The folders have to be looked up again, since the earlier result still holds the old content
  // of the file.
  folders = MLXModelPaths::systemFolders(environment({{"HOME", home.path().string()}}));
  EXPECT_EQ(MLXModelPaths::documentsHuggingFaceCache(folders), home.path() / "Documents/huggingface");
}

TEST(MLXModelPathsTest, MissingSystemFoldersFallBack) {
  // Filled in by hand with only two folders. Models then go below the temporary folder, while the
  // documents path is built from home.
  MLXModelPaths::Folders folders;
  folders.home = "/home/u";
  folders.temporary = "/tmp";
  EXPECT_EQ(MLXModelPaths::defaultCacheDirectory(folders), fs::path("/tmp/org.brevanto.inputmethod.Brevanto/models"));
  EXPECT_EQ(MLXModelPaths::documentsHuggingFaceCache(folders), fs::path("/home/u/Documents/huggingface"));
}

TEST(MLXModelStateTest, ComparesByCaseAndPayload) {
  EXPECT_EQ(MLXModelState::downloading(0.5), MLXModelState::downloading(0.5));
  EXPECT_NE(MLXModelState::downloading(0.5), MLXModelState::downloading(0.51));
  EXPECT_NE(MLXModelState::failed("a"), MLXModelState::failed("b"));
  EXPECT_NE(MLXModelState::ready(), MLXModelState::loading());
  // A default-constructed state is the unloaded one, so a new holder needs no explicit start
  // value.
  EXPECT_EQ(MLXModelState{}, MLXModelState::unloaded());
}

TEST(ModelLoadPhaseTest, ParsesOnlyTheCaseNames) {
  EXPECT_EQ(modelLoadPhase("loadingWeights"), ModelLoadPhase::loadingWeights);
  EXPECT_EQ(modelLoadPhase("downloading"), ModelLoadPhase::downloading);
  EXPECT_EQ(rawValue(ModelLoadPhase::loadingWeights), "loadingWeights");
  // Matching is exact: neither case nor a leading space is forgiven, and an unknown text gives no
  // value instead of a default phase.
  for (const char* text : {"", "Downloading", "loadingweights", " downloading"}) {
    EXPECT_EQ(modelLoadPhase(text), std::nullopt) << text;
  }
}

// A runner with only the required members.
class MinimalRunner final : public CorrectionModelRunner {
 public:
  explicit MinimalRunner(LLMProviderAvailability availability, bool loaded)
      : availability_(std::move(availability)), loaded_(loaded) {}
  // Only counts the call and leaves loaded_ alone, so a test can tell whether a default member
  // tried to load.
  void load(ModelLoadProgressSink) override { ++loads; }
  std::string run(const CorrectionRequest&, const std::string&, const std::string&) override { return {}; }
  std::vector<double> score(const std::string&, const std::vector<std::string>&, const std::string&) override {
    return {};
  }
  void unload() noexcept override {}
  bool isLoaded() override { return loaded_; }
  LLMProviderAvailability availabilityProbe() override { return availability_; }
  int loads = 0;

 private:
  LLMProviderAvailability availability_;
  bool loaded_;
};

// Uses two runners with opposite answers, because the defaults are built from availabilityProbe()
// and isLoaded().
TEST(CorrectionModelRunnerTest, DefaultsDescribeARunnerWithoutSearchPolishOrWarmLoad) {
  MinimalRunner runner(LLMProviderAvailability::availableOnDemand(), false);
  try {
    // The unsupported call must throw its own error kind, so a caller can tell a missing ability
    // from a failed run.
    runner.polish("s", {}, 10, "u");
    FAIL() << "polish should throw";
  } catch (const RunnerCapabilityError& error) {
    EXPECT_EQ(error.kind(), RunnerCapabilityError::Kind::polishUnsupported);
  }
  try {
    runner.searchClause("c", {{"你"}}, 4, 1);
    FAIL() << "search should throw";
  } catch (const RunnerCapabilityError& error) {
    EXPECT_EQ(error.kind(), RunnerCapabilityError::Kind::searchUnsupported);
  }
  EXPECT_EQ(runner.lifecycleProbe(), LLMModelLifecycle(LLMModelLifecycle::Kind::notLoaded));
  EXPECT_EQ(runner.modelDisplayName(), std::nullopt);
  // Returns false without calling load(): the default only reports whether the model is already
  // there.
  EXPECT_FALSE(runner.warmLoadIfCached());
  EXPECT_EQ(runner.loads, 0);

  // Claims to be loaded and to need a download at once. The lifecycle follows the availability and
  // says notDownloaded, while warmLoadIfCached() follows isLoaded() and returns true.
  MinimalRunner loaded(LLMProviderAvailability::needsDownload(std::nullopt), true);
  EXPECT_EQ(loaded.lifecycleProbe(), LLMModelLifecycle(LLMModelLifecycle::Kind::notDownloaded));
  EXPECT_TRUE(loaded.warmLoadIfCached());
  EXPECT_EQ(loaded.loads, 0);
}

}  // namespace
}  // namespace brevanto::llm
