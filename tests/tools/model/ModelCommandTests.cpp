/*
 * Runs the model command inside the test process against a ModelEnvironment whose folders all lie
 * in a temporary directory. Tests plant small models in the cache or hub folder, or serve a
 * manifest and files from a fake server, then check the exit status, the two output streams and
 * the files left on disk. The environment is read when run() is called, so a test that needs a
 * server must set modelsBaseURL before that. Much of the checking concerns removal, which may
 * delete only what lies in the command's own cache.
 */
#include "tools/model/ModelCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "llm/download/Sha256.h"
#include "llm/models/ModelCatalog.h"
#include "tests/llm/fixtures/PlantedChatModel.h"
#include "tests/support/TempDir.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::tools {
namespace {

namespace fs = std::filesystem;

// The repository that the "light" preset names. The slash matters: appended to a path, it gives
// two folder levels, organisation and then model.
constexpr const char* kLight = "mlx-community/Qwen3.5-0.8B-4bit";

class ModelCommandTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };

  // Keeps the tests away from the user's real caches. The loopback address keeps a test that
  // starts no server from reaching a public one.
  ModelCommandTest() {
    environment.cacheDirectory = dir.path() / "cache";
    environment.hubCache = dir.path() / "hub";
    environment.documentsCache = dir.path() / "Documents/huggingface";
    environment.modelsBaseURL = "http://127.0.0.1:9";
  }

  Run run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = runModel(args, environment, out, err);
    return {status, out.str(), err.str()};
  }

  ::brevanto::testing::TempDir dir;
  ModelEnvironment environment;
};

// A file that cannot be opened reads as an empty string, so a missing file fails the comparison
// with its expected bytes. Binary mode keeps the bytes unchanged.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ModelCommandTest, ListsEveryPresetAndWhereItsModelIs) {
  Run listed = run({"list"});
  EXPECT_EQ(listed.status, 0);
  // Fields are separated by tabs: preset, repository, title and whether it is offered. The
  // indented line below gives the places where the model was found, or says that there are none.
  EXPECT_NE(listed.out.find("light\tmlx-community/Qwen3.5-0.8B-4bit\tQwen3.5 0.8B（轻量）\toffered\n"
                            "  not on this machine\n"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("quality\tmlx-community/Qwen3.5-2B-4bit\tQwen3.5 2B（高质量）\tnot offered\n"),
            std::string::npos);

  // The hub layout writes the repository's slash as two dashes and puts the files below a snapshot
  // folder. With a copy in each place, both must be listed, not just the first one found.
  llm::fixtures::writePlantedChatModel(dir.path() / "hub/models--mlx-community--Qwen3.5-0.8B-4bit/snapshots/r1", "OK");
  llm::fixtures::writePlantedChatModel(dir.path() / "cache/models" / kLight, "OK");
  listed = run({"list"});
  EXPECT_NE(listed.out.find("  cache\t" + (dir.path() / "cache/models" / kLight).string() + "\t"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("  hub\t" + (dir.path() / "hub/models--mlx-community--Qwen3.5-0.8B-4bit/snapshots/r1").string()),
            std::string::npos)
      << listed.out;
}

TEST_F(ModelCommandTest, DownloadsFromTheCatalogueWithProgressThenFindsItLocal) {
  fakeendpoint::FakeEndpointOptions options;
  options.maxRequests = 20;
  options.lifetime = std::chrono::seconds(30);
  options.routesOnly = true;
  fakeendpoint::FakeEndpointServer server(options);
  environment.modelsBaseURL = server.baseURL();

  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.json", "{}"}, {"tokenizer.json", std::string(300, 't')}, {"model.safetensors", std::string(700, 'w')}};
  // The manifest is built from the very bytes the server will send, so the sizes and hashes in it
  // match the download.
  llm::ModelCatalog::Manifest manifest{kLight, {}};
  for (const auto& [name, bytes] : files) {
    // A new hash for each file, since finishHex ends the calculation and update would otherwise
    // add one file's bytes to another's.
    llm::Sha256 hash;
    hash.update(bytes);
    manifest.files.push_back({name, static_cast<std::int64_t>(bytes.size()), hash.finishHex()});
    fakeendpoint::ScriptedReply reply;
    reply.body = bytes;
    server.route(std::string("/") + kLight + "/" + name, reply);
  }
  fakeendpoint::ScriptedReply manifestReply;
  manifestReply.body = manifest.encode();
  server.route(std::string("/") + kLight + "/manifest.json", manifestReply);

  const Run downloaded = run({"download", "light"});
  ASSERT_EQ(downloaded.status, 0) << downloaded.err;
  const fs::path folder = dir.path() / "cache/models" / kLight;
  // The three files are 2, 300 and 700 bytes, 1002 in all, which rounds to 0.0 MB.
  EXPECT_EQ(downloaded.out, "downloaded " + std::string(kLight) + " to " + folder.string() + " (0.0 MB)\n");
  // Progress goes to the error stream, which leaves the output stream with just the result line
  // checked above.
  EXPECT_NE(downloaded.err.find(std::string(kLight) + " 100%\n"), std::string::npos) << downloaded.err;
  EXPECT_EQ(readFile(folder / "model.safetensors"), std::string(700, 'w'));

  // A full repository identifier works as well as the preset name, and a model that is already
  // present is reported with its folder.
  EXPECT_EQ(run({"download", kLight}).out, "already on this machine: " + folder.string() + "\n");

  const Run removed = run({"remove", "light"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ModelCommandTest, AFailedDownloadSaysWhy) {
  fakeendpoint::FakeEndpointOptions options;
  options.maxRequests = 5;
  options.lifetime = std::chrono::seconds(30);
  options.routesOnly = true;
  fakeendpoint::FakeEndpointServer server(options);
  environment.modelsBaseURL = server.baseURL();
  // No route was set up, so the request for the manifest gets a 404, and that cause must reach the
  // user.
  const Run failed = run({"download", "light"});
  EXPECT_EQ(failed.status, 1);
  // The advice names the hub folder from the environment, so a model fetched with another program
  // lands where list looks for it.
  EXPECT_EQ(failed.err, "download failed: allSourcesFailed (manifest status 404)\n"
                        "to get the model another way: hf download " + std::string(kLight) +
                        " (or huggingface-cli download " + std::string(kLight) + ") puts it in " +
                        environment.hubCache.string() + ", where Brevanto finds it\n");
}

TEST_F(ModelCommandTest, RemoveLeavesTheHuggingFaceCachesAlone) {
  const fs::path hub = dir.path() / "hub/models--mlx-community--Qwen3.5-0.8B-4bit/snapshots/r1";
  llm::fixtures::writePlantedChatModel(hub, "OK");
  const Run refused = run({"remove", "light"});
  EXPECT_EQ(refused.status, 1);
  // The message must name the copy it found, so the user learns why the model is still on the
  // machine after a remove.
  EXPECT_EQ(refused.err, std::string(kLight) + " is not in the model cache; the Hugging Face cache copy at " +
                             hub.string() + " is left alone\n");
  EXPECT_TRUE(fs::exists(hub / "model.safetensors"));
}

TEST_F(ModelCommandTest, RemoveNeverFollowsALinkOutOfTheCache) {
  // Something of the user's outside the cache, reached by a link at each level in turn.
  const fs::path outside = dir.path() / "precious";
  // Has the same last name as the model, so that with the organisation link in place the cache
  // path for the model leads exactly here.
  const fs::path target = outside / "Qwen3.5-0.8B-4bit";
  const fs::path cacheModels = environment.cacheDirectory / "models";
  struct Case {
    const char* label;
    fs::path link;
    fs::path pointsTo;
  };
  // With the organisation link, models/mlx-community/Qwen3.5-0.8B-4bit resolves to
  // precious/Qwen3.5-0.8B-4bit, although the last part of the path is no link itself. Checking
  // just the final folder would therefore miss it; each level has to be looked at.
  const Case cases[] = {
      {"model", cacheModels / kLight, target},
      {"organisation", cacheModels / "mlx-community", outside},
      {"models", cacheModels, dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the link of the previous case. remove_all deletes a link without following it, so the
    // target folder is left for the next round.
    fs::remove_all(environment.cacheDirectory);
    fs::create_directories(target);
    std::ofstream(target / "model.safetensors") << "keep me";
    // The link's parent has to exist first: the organisation folder, models or the cache folder
    // itself, depending on the case.
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.pointsTo, c.link);
    const Run refused = run({"remove", "light"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nothing removed"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(target / "model.safetensors"), "keep me");
    // is_symlink looks at the link and not at its target, so this shows that the refusal left the
    // link in place too.
    EXPECT_TRUE(fs::is_symlink(c.link));
  }

  // Inside the model's folder a link is removed as a link.
  fs::remove_all(environment.cacheDirectory);
  const fs::path folder = cacheModels / kLight;
  fs::create_directories(folder / "sub");
  fs::create_symlink(outside, folder / "sub" / "elsewhere");
  EXPECT_EQ(run({"remove", "light"}).status, 0);
  // symlink_status does not follow links, so a dangling link left in the folder's place would
  // count as existing and fail here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(readFile(target / "model.safetensors"), "keep me");
}

TEST_F(ModelCommandTest, LoadTimesALocalModelAndPrintsItsShape) {
  // Nothing is planted yet, so the model is not local and load ends with status 1.
  EXPECT_EQ(run({"load", "light"}).status, 1);
  // Not a preset: any model below cache/models can be loaded by its two-part identifier.
  llm::fixtures::writePlantedChatModel(dir.path() / "cache/models/tiny-org/Planted", "OK");
  const Run loaded = run({"load", "tiny-org/Planted"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_TRUE(loaded.out.starts_with("loaded tiny-org/Planted from ")) << loaded.out;
  EXPECT_NE(loaded.out.find("\nmodel_type qwen2\nlayers 1\nhidden 128\n"), std::string::npos) << loaded.out;
  EXPECT_NE(loaded.out.find("\nvocabulary 128\nquantization none\n"), std::string::npos) << loaded.out;
}

TEST_F(ModelCommandTest, UsageErrors) {
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"list", "extra"}).status, 2);
  EXPECT_EQ(run({"download"}).status, 2);
  // It has one slash, like a repository identifier, but its first part would climb out of the
  // models folder. It must be refused as a usage error, status 2, and not as a model that was not
  // found.
  const Run bad = run({"remove", "../etc"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "not a preset or a repository id: ../etc\n");
}

}  // namespace
}  // namespace brevanto::tools
