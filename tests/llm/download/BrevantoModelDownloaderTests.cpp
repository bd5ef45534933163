/*
 * Tests BrevantoModelDownloader with real files in a temporary folder and a real HTTP transport
 * talking to a local scripted server. A lookup goes through the app cache, the hub folder and the
 * Documents folder; when none holds a complete snapshot, ensureModel fetches the manifest and then
 * the listed files that are not already in place. Tests publish a model, replace one route to
 * cause a fault, and compare the folder, the requests and the progress. Log limits run on a manual
 * clock, while transfers run in real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <thread>
#include <mutex>

#include "core/llm/remote/CurlChatTransport.h"
#include "llm/download/BrevantoModelDownloader.h"
#include "llm/download/Sha256.h"
#include "llm/models/ModelCatalog.h"
#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using fakeendpoint::ScriptedReply;
using ModelCatalog::Manifest;

// An id is an owner and a name. kPath is the same id as a URL path with a slash at both ends, so a
// file name can be appended directly.
constexpr const char* kID = "mlx-community/Tiny-4bit";
constexpr const char* kPath = "/mlx-community/Tiny-4bit/";

// Gives lower-case hex, the form in which the manifests below carry digests.
std::string sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces earlier content. Opening follows a symbolic link, so
// writing to a linked name would change its target.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The folder's files, without the download's own records.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  // Folders are listed as well, and a missing folder throws. Temporary download files are not
  // filtered out, so one left behind makes the comparisons fail.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != BrevantoModelDownloader::manifestRecordName && name != BrevantoModelDownloader::verifiedStampName) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

struct ModelFile {
  std::string name;
  std::string bytes;
};

// The three files of a complete snapshot.
std::vector<ModelFile> tinyModel() {
  // The sizes add up to 1000 bytes, so progress is easy to work out: 0.1 after the first file, 0.3
  // after the second. The different letters give each file its own digest, and so its own blob in
  // the hub test.
  return {{"config.json", std::string(100, 'c')},
          {"tokenizer.json", std::string(200, 't')},
          {"model.safetensors", std::string(700, 'w')}};
}

void writeSnapshot(const fs::path& folder, const std::vector<ModelFile>& files) {
  for (const ModelFile& file : files) writeFile(folder / file.name, file.bytes);
}

// Sizes and digests are taken from the bytes, so the result is right until a test alters it. The
// order of the files is kept, and the requests follow it.
Manifest manifestOf(const std::vector<ModelFile>& files) {
  Manifest manifest{kID, {}};
  for (const ModelFile& file : files) {
    manifest.files.push_back({file.name, static_cast<std::int64_t>(file.bytes.size()), sha256(file.bytes)});
  }
  return manifest;
}

// The lock is needed because one test reads the values while a download in another task adds to
// them. The sink points back to this object, which must therefore outlive the download.
class RecordingProgress {
 public:
  DownloadProgress sink() {
    return [this](double fraction) {
      std::lock_guard lock(mutex_);
      values_.push_back(fraction);
    };
  }
  std::vector<double> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> values_;
};

// Members are built in the order of their declaration: the folder and the clock come before the
// downloader, which takes paths inside the one and the address of the other.
class DownloaderTest : public ::testing::Test {
 protected:
  // With routesOnly, a path without a route answers 404. The limits on requests and lifetime keep
  // the server from running on without end.
  static fakeendpoint::FakeEndpointOptions serverOptions() {
    fakeendpoint::FakeEndpointOptions options;
    options.maxRequests = 200;
    options.lifetime = std::chrono::seconds(60);
    options.routesOnly = true;
    return options;
  }
  DownloaderTest()
      : server_(serverOptions()),
        downloader_(home_.path() / "hub", home_.path() / "Documents/huggingface",
                    std::make_shared<remote::CurlChatTransport>(), &clock_) {}

  // Only a path: the fixture does not create the folder, which lets a test check that a lookup
  // leaves no cache behind.
  fs::path cache() const { return home_.path() / "cache"; }
  fs::path appSnapshot() const { return cache() / "models" / kID; }
  std::string base() const { return server_.baseURL(); }

  // A given manifest replaces the one worked out from the files, so a test can announce something
  // other than what is served. Routing a path again replaces its reply: tests break one file after
  // publishing and repair it by publishing once more.
  void publish(const std::vector<ModelFile>& files, const std::optional<Manifest>& manifest = std::nullopt) {
    publishManifest((manifest ? *manifest : manifestOf(files)).encode());
    for (const ModelFile& file : files) server_.route(kPath + file.name, reply(file.bytes));
  }
  void publishManifest(std::string body) { server_.route(std::string(kPath) + "manifest.json", reply(std::move(body))); }
  static ScriptedReply reply(std::string body) {
    ScriptedReply answer;
    answer.body = std::move(body);
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    return answer;
  }
  // Paths come in the order of arrival, so tests can check the order of the transfers as well as
  // their number.
  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }
  fs::path ensure(RecordingProgress* progress = nullptr) {
    return downloader_.ensureModel(kID, base(), cache(), progress ? progress->sink() : DownloadProgress());
  }
  // Catches DownloaderError alone. A transport error passes through and fails the test, which
  // keeps the two kinds of failure apart.
  void expectAllSourcesFailed(const char* label, RecordingProgress* progress = nullptr) {
    try {
      ensure(progress);
      ADD_FAILURE() << label << ": no error";
    } catch (const DownloaderError& error) {
      EXPECT_EQ(error.kind(), DownloaderError::Kind::allSourcesFailed) << label;
    }
  }

  testing::TempDir home_;
  runtime::ManualClock clock_;
  fakeendpoint::FakeEndpointServer server_;
  BrevantoModelDownloader downloader_;
};

// The weights in the app cache are wrong in size and content, and a whole copy waits in the hub.
// The app cache still wins, because a local lookup goes by file names and does not check digests.
TEST_F(DownloaderTest, AppCacheBeatsHubAndIsTakenWithoutNetworkOrHashing) {
  auto damaged = tinyModel();
  damaged[2].bytes = "not the weights at all";
  writeSnapshot(appSnapshot(), damaged);
  writeSnapshot(home_.path() / "hub/models--mlx-community--Tiny-4bit/snapshots/abc", tinyModel());
  RecordingProgress progress;
  EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
  EXPECT_EQ(ensure(&progress), appSnapshot());
  // A local hit reports the finished state once and no steps before it.
  EXPECT_EQ(progress.values(), std::vector<double>{1.0});
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(readFile(appSnapshot() / "model.safetensors"), "not the weights at all");
}

TEST_F(DownloaderTest, HubRevisionsAreLinksIntoBlobsAndAnIncompleteOneLogsOncePerMinute) {
  const fs::path model = home_.path() / "hub/models--mlx-community--Tiny-4bit";
  for (const ModelFile& file : tinyModel()) writeFile(model / "blobs" / sha256(file.bytes), file.bytes);
  const auto link = [&](const std::string& revision, const ModelFile& file) {
    fs::create_directories(model / "snapshots" / revision);
    // The target is relative to the folder of the link: from snapshots/r2, "../../blobs" leads to
    // the blobs folder of the same model.
    fs::create_symlink(fs::path("../../blobs") / sha256(file.bytes), model / "snapshots" / revision / file.name);
  };
  const auto files = tinyModel();
  link("r1", files[0]);
  link("r1", files[2]);  // no tokenizer.json
  for (const ModelFile& file : files) link("r2", file);

  // The order of directory entries is not fixed. r1 is examined, and logged, only if it is met
  // before the complete r2, so the expected log depends on the order seen here.
  bool incompleteFirst = false;
  for (const auto& entry : fs::directory_iterator(model / "snapshots")) {
    incompleteFirst = entry.path().filename() == "r1";
    break;
  }
  platform::ScopedLogCapture capture;
  // Three lookups follow within the same minute of the manual clock; together they may log the
  // incomplete revision once.
  EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
  EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
  EXPECT_EQ(ensure(), model / "snapshots/r2");
  EXPECT_EQ(readFile(model / "snapshots/r2/model.safetensors"), files[2].bytes);
  const std::vector<std::string> once = {"incomplete snapshot missing=tokenizer.json files=2"};
  EXPECT_EQ(capture.messages("model"), incompleteFirst ? once : std::vector<std::string>{});
  // A full minute later the message is due again. The capture is emptied first, so one new entry
  // is told apart from the old one.
  clock_.advance(std::chrono::seconds(60));
  capture.sink().clear();
  EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
  EXPECT_EQ(capture.messages("model"), incompleteFirst ? once : std::vector<std::string>{});
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(DownloaderTest, TheHubRevisionOfRefsMainComesFirst) {
  const fs::path model = home_.path() / "hub/models--mlx-community--Tiny-4bit";
  // Both revisions are complete, so the choice between them can only come from refs/main.
  for (const char* revision : {"aaa", "zzz"}) writeSnapshot(model / "snapshots" / revision, tinyModel());
  struct Case {
    std::string main;
    std::optional<std::string> chosen;  // nothing: any complete revision
  };
  // The line break after "zzz" is ignored. A revision that does not exist and one that is a path
  // rather than a plain name are passed over, and some complete revision is taken instead.
  const Case cases[] = {{"zzz\n", "zzz"}, {"aaa", "aaa"}, {"missing", std::nullopt}, {"../zzz", std::nullopt}};
  for (const Case& c : cases) {
    writeFile(model / "refs/main", c.main);
    const fs::path found = ensure();
    if (c.chosen) {
      EXPECT_EQ(found, model / "snapshots" / *c.chosen) << c.main;
    } else {
      EXPECT_EQ(found.parent_path(), model / "snapshots") << c.main;
    }
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(DownloaderTest, CompletenessRule) {
  struct Case {
    std::vector<std::string> names;
    bool complete;
    std::vector<std::string> log;
  };
  // Weights must end in ".safetensors" in lower case. Without any, the folder is incomplete but
  // nothing is logged. With weights present, the missing names are logged in one line together
  // with the number of files found.
  const Case cases[] = {
      {{"config.json", "tokenizer.json"}, false, {}},
      {{"config.json", "tokenizer.json", "model.SAFETENSORS"}, false, {}},
      {{"model.safetensors"}, false, {"incomplete snapshot missing=config.json,tokenizer.json files=1"}},
      {{"config.json", "tokenizer.json", "a.safetensors", ".hidden"}, true, {}},
      {{}, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new folder for each case. The number goes up here, so the failure messages below print one
    // more than the number in the folder's name.
    const fs::path folder = home_.path() / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const std::string& name : c.names) writeFile(folder / name, "x");
    platform::ScopedLogCapture capture;
    EXPECT_EQ(downloader_.directoryHasWeights(folder), c.complete) << n;
    EXPECT_EQ(capture.messages("model"), c.log) << n;
  }
  // A missing folder is simply incomplete; it must not throw.
  EXPECT_FALSE(downloader_.directoryHasWeights(home_.path() / "missing"));
}

// The speech model's rule: vocab.json and merges.txt stand in for
// tokenizer.json (its loader writes one from them), both or neither.
TEST_F(DownloaderTest, SpeechSnapshotsMayCarryTheTokenizerSources) {
  const fs::path folder = home_.path() / "speech";
  fs::create_directories(folder);
  for (const char* name : {"config.json", "vocab.json", "merges.txt", "model.safetensors"}) writeFile(folder / name, "x");
  // Off by default: a model without tokenizer.json stays incomplete until the setting is turned
  // on.
  EXPECT_FALSE(downloader_.directoryHasWeights(folder));
  downloader_.setAcceptsTokenizerSources(true);
  EXPECT_TRUE(downloader_.directoryHasWeights(folder));
  fs::remove(folder / "merges.txt");
  EXPECT_FALSE(downloader_.directoryHasWeights(folder));
  // config.json is removed before merges.txt returns, so the last check shows that the two sources
  // replace tokenizer.json and nothing else.
  fs::remove(folder / "config.json");
  writeFile(folder / "merges.txt", "x");
  EXPECT_FALSE(downloader_.directoryHasWeights(folder));
}

TEST_F(DownloaderTest, AFailedDownloadNeverCountsAsAComplete) {
  // The index maps each tensor to its shard, and these shard names are what the completeness check
  // looks for.
  const std::string index = R"({"metadata":{},"weight_map":{"a":"model-00001-of-00002.safetensors",)"
                            R"("b":"model-00002-of-00002.safetensors"}})";
  const std::vector<ModelFile> sharded = {{"config.json", std::string(100, 'c')},
                                          {"tokenizer.json", std::string(200, 't')},
                                          {"model.safetensors.index.json", index},
                                          {"model-00001-of-00002.safetensors", std::string(300, '1')},
                                          {"model-00002-of-00002.safetensors", std::string(300, '2')},
                                          {"tokenizer_config.json", std::string(50, 'k')}};
  struct Case {
    const char* label;
    // An index into sharded: 4 is the second shard, 5 is tokenizer_config.json. In the latter case
    // all names that the general rule asks for are in place, and only the download's own record
    // tells that a file is still missing.
    std::size_t failing;  // the file that answers 503
  };
  for (const Case& c : {Case{"second shard", 4}, Case{"chat template", 5}}) {
    SCOPED_TRACE(c.label);
    // Without this the complete model from the first case would be found locally and nothing would
    // be fetched.
    fs::remove_all(cache());
    publish(sharded);
    server_.route(kPath + sharded[c.failing].name, ScriptedReply::withStatus(503, "busy"));
    expectAllSourcesFailed(c.label);
    EXPECT_FALSE(downloader_.hasLocalModel(kID, cache()));
    EXPECT_EQ(downloader_.localSnapshot(kID, cache()), std::nullopt);

    // Puts the good reply back over the 503, so the same folder can now be finished.
    publish(sharded);
    EXPECT_EQ(ensure(), appSnapshot());
    EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
    // Every folder the download made is the owner's alone.
    for (fs::path level = appSnapshot(); level != home_.path(); level = level.parent_path()) {
      EXPECT_EQ(testing::fileMode(level), 0700u) << level;
    }
  }

  // A folder that no download recorded still needs every shard its index names.
  const fs::path handMade = home_.path() / "hand-made";
  // The first four files: both JSON files, the index and one shard. That gives files=4 in the log,
  // with the second shard missing.
  writeSnapshot(handMade, std::vector<ModelFile>(sharded.begin(), sharded.begin() + 4));
  platform::ScopedLogCapture capture;
  EXPECT_FALSE(downloader_.directoryHasWeights(handMade));
  EXPECT_EQ(capture.messages("model"),
            std::vector<std::string>{"incomplete snapshot missing=model-00002-of-00002.safetensors files=4"});
  // One byte is enough, because a folder without a download record is judged by names and not by
  // content.
  writeFile(handMade / "model-00002-of-00002.safetensors", "x");
  EXPECT_TRUE(downloader_.directoryHasWeights(handMade));
  // A shard name that leads out of the folder makes the snapshot incomplete.
  writeFile(handMade / "model.safetensors.index.json", R"({"weight_map":{"a":"../elsewhere.safetensors"}})");
  EXPECT_FALSE(downloader_.directoryHasWeights(handMade));
}

TEST_F(DownloaderTest, DocumentsOnlyModelIsFound) {
  const fs::path documents = home_.path() / "Documents/huggingface/models" / kID;
  writeSnapshot(documents, tinyModel());
  EXPECT_TRUE(downloader_.hasLocalModel(kID, cache()));
  EXPECT_EQ(ensure(), documents);
  // Finding a model elsewhere must not create the app's cache folder.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(DownloaderTest, DownloadsSkipsFilesInPlaceAndReportsByteProgress) {
  const auto files = tinyModel();
  Manifest manifest = manifestOf(files);
  // The manifest's digests are turned to upper case, while the computed ones are lower case: the
  // comparison must ignore case.
  for (auto& file : manifest.files) {
    // toupper is undefined for negative values, which a plain char can hold, so it is cast first.
    std::transform(file.sha256.begin(), file.sha256.end(), file.sha256.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  }
  publish(files, manifest);
  ScriptedReply slow = reply(files[2].bytes);
  slow.behaviour = ScriptedReply::Behaviour::chunked;
  // 700 bytes in two pieces of 350, which gives a progress report in the middle of the weights.
  slow.chunkBytes = 350;
  server_.route(std::string(kPath) + "model.safetensors", slow);
  // Three states side by side: a file with the right bytes is not fetched again, one with other
  // bytes is replaced, and one that the manifest does not list stays untouched.
  writeFile(appSnapshot() / "config.json", files[0].bytes);
  writeFile(appSnapshot() / "tokenizer.json", "an older tokenizer");
  writeFile(appSnapshot() / "notes.txt", "left alone");

  RecordingProgress progress;
  EXPECT_EQ(ensure(&progress), appSnapshot());
  for (const ModelFile& file : files) EXPECT_EQ(readFile(appSnapshot() / file.name), file.bytes) << file.name;
  EXPECT_EQ(entries(appSnapshot()),
            (std::vector<std::string>{"config.json", "model.safetensors", "notes.txt", "tokenizer.json"}));
  // config.json is missing from the list since it was already right; the manifest comes first and
  // the rest in its order.
  EXPECT_EQ(requestedPaths(), (std::vector<std::string>{std::string(kPath) + "manifest.json",
                                                        std::string(kPath) + "tokenizer.json",
                                                        std::string(kPath) + "model.safetensors"}));
  const std::vector<double> values = progress.values();
  ASSERT_GE(values.size(), 5u);
  // Files in place count from the start: 100 of 1000 bytes is 0.1. The tokenizer brings it to 0.3,
  // half of the weights to (300 + 350) / 1000 = 0.65, and the rest to 1.0.
  EXPECT_DOUBLE_EQ(values.front(), 0.1);
  EXPECT_DOUBLE_EQ(values.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_NE(std::find(values.begin(), values.end(), 0.3), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), 0.65), values.end());  // half of the weights
  for (double value : values) {
    EXPECT_TRUE(value == 0.1 || value >= 0.3 || (value > 0.1 && value < 0.3)) << value;
  }

  // Everything in place now: a second run transfers nothing.
  fs::remove(appSnapshot() / "tokenizer.json");
  // The removed tokenizer makes the folder incomplete; otherwise the local copy would be returned
  // without asking for the manifest. The extra folder must not get in the way.
  fs::create_directories(appSnapshot() / "x");
  const std::size_t before = server_.requestCount();
  EXPECT_EQ(ensure(), appSnapshot());
  EXPECT_EQ(server_.requestCount(), before + 2);  // the manifest and the removed tokenizer
}

TEST_F(DownloaderTest, ManifestFaultsFailAndKeepTheFolder) {
  writeFile(appSnapshot() / "config.json", "earlier");
  std::string huge = manifestOf(tinyModel()).encode();
  // Goes in right after the opening brace, so the document stays valid JSON and is refused for its
  // size alone: the padding reaches the limit by itself.
  huge.insert(1, "\"pad\":\"" + std::string(BrevantoModelDownloader::maxManifestBytes, 'p') + "\",");
  // None of these bodies may lead to a transfer or touch config.json, which the checks at the end
  // find as it was.
  const std::pair<const char*, std::string> documents[] = {
      {"missing key", R"({"repo":"mlx-community/Tiny-4bit","files":[{"name":"config.json","size":1}]})"},
      {"size as text", R"({"repo":"mlx-community/Tiny-4bit","files":[{"name":"c","size":"1","sha256":"a"}]})"},
      {"negative size", R"({"repo":"mlx-community/Tiny-4bit","files":[{"name":"c","size":-5,"sha256":"a"}]})"},
      {"other repo", R"({"repo":"mlx-community/Other","files":[]})"},
      {"not json", "<html>"},
      {"over 1 MiB", huge},
  };
  for (const auto& [label, body] : documents) {
    publishManifest(body);
    expectAllSourcesFailed(label);
  }
  server_.route(std::string(kPath) + "manifest.json", ScriptedReply::withStatus(500, "oops"));
  expectAllSourcesFailed("500");
  // Without its route the manifest answers 404.
  server_.removeRoute(std::string(kPath) + "manifest.json");
  expectAllSourcesFailed("404");
  EXPECT_EQ(entries(appSnapshot()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(readFile(appSnapshot() / "config.json"), "earlier");
}

TEST_F(DownloaderTest, NamesThatLeaveTheFolderAreRejectedBeforeAnyTransfer) {
  // The last name is built with its length, because a plain literal would end at the zero byte.
  // The slash, the backslash, the leading dot and the empty name each rule a name out.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("../../evil"),
                           std::string("sub/file"), std::string("a\\b"), std::string(".hidden"),
                           std::string("/etc/passwd"), std::string("nul\0x", 5)}) {
    // The bad name is placed second, behind the valid config.json. That no file is requested at
    // all shows that the whole list is checked before the first transfer.
    Manifest manifest = manifestOf(tinyModel());
    manifest.files.insert(manifest.files.begin() + 1, Manifest::File{name, 1, sha256("x")});
    publish(tinyModel(), manifest);
    const std::size_t before = server_.requestCount();
    expectAllSourcesFailed(name.c_str());
    EXPECT_EQ(server_.requestCount(), before + 1) << name;  // the manifest only
  }
  EXPECT_TRUE(entries(appSnapshot()).empty());
  // Nothing was written beside the cache, where "../../evil" or a similar name could have led.
  EXPECT_EQ(entries(home_.path()), (std::vector<std::string>{"cache"}));
  // An id needs exactly two parts, neither of them "." or "..", since it becomes a path below the
  // cache.
  for (const char* id : {"../evil", "a/b/c", "single", "./x", "a/.."}) {
    try {
      downloader_.ensureModel(id, base(), cache(), {});
      ADD_FAILURE() << id;
    } catch (const DownloaderError& error) {
      EXPECT_EQ(error.kind(), DownloaderError::Kind::allSourcesFailed) << id;
    }
    EXPECT_FALSE(downloader_.hasLocalModel(id, cache())) << id;
  }
}

TEST_F(DownloaderTest, MismatchKeepsEarlierFilesAndTheNextRunResumesPerFile) {
  auto files = tinyModel();
  publish(files);
  // Has the declared 200 bytes but other content, so the length passes and only the digest can
  // tell.
  server_.route(std::string(kPath) + "tokenizer.json", reply(std::string(200, 'X')));
  writeFile(appSnapshot() / "tokenizer.json", "the earlier good copy");
  platform::ScopedLogCapture capture;
  expectAllSourcesFailed("mismatch");
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "checksum mismatch file=tokenizer.json");
  EXPECT_EQ(records[0].level, platform::LogLevel::error);
  EXPECT_EQ(readFile(appSnapshot() / "config.json"), files[0].bytes);
  EXPECT_EQ(readFile(appSnapshot() / "tokenizer.json"), "the earlier good copy");
  // The weights are absent because the run stops at the first bad file, and no temporary file
  // remains.
  EXPECT_EQ(entries(appSnapshot()), (std::vector<std::string>{"config.json", "tokenizer.json"}));

  publish(files);
  const std::size_t before = server_.requestCount();
  EXPECT_EQ(ensure(), appSnapshot());
  const std::vector<std::string> paths = requestedPaths();
  // Only the requests of the second run. config.json, kept from the failed run, is verified and
  // skipped; the tokenizer still holds older bytes and the weights are missing.
  EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()),
            (std::vector<std::string>{std::string(kPath) + "manifest.json", std::string(kPath) + "tokenizer.json",
                                      std::string(kPath) + "model.safetensors"}));
  EXPECT_EQ(readFile(appSnapshot() / "tokenizer.json"), files[1].bytes);
}

TEST_F(DownloaderTest, TransferFaultsNeverReplaceAGoodCopy) {
  const auto files = tinyModel();
  struct Fault {
    const char* label;
    ScriptedReply reply;
    bool transportError;
  };
  // 5700 bytes against the declared 700, and below it 10 against 700: a wrong length is refused in
  // both directions, even when the status is fine.
  ScriptedReply longer = reply(files[2].bytes + std::string(5000, 'w'));
  ScriptedReply shorter = reply(files[2].bytes.substr(0, 10));
  ScriptedReply dropped = reply(files[2].bytes);
  dropped.behaviour = ScriptedReply::Behaviour::truncatedBody;
  ScriptedReply closed;
  closed.behaviour = ScriptedReply::Behaviour::closeWithoutAnswer;
  // A complete answer with a bad status or length ends as allSourcesFailed. A broken connection
  // keeps its own type, TransportError, and passes through ensureModel.
  const Fault faults[] = {
      {"404", ScriptedReply::withStatus(404, "missing"), false},
      {"500", ScriptedReply::withStatus(500, std::string(100000, 'e')), false},
      {"longer than declared", longer, false},
      {"shorter than declared", shorter, false},
      {"dropped connection", dropped, true},
      {"closed without answer", closed, true},
  };
  for (const Fault& fault : faults) {
    publish(files);
    writeFile(appSnapshot() / "model.safetensors", "good old weights");
    fs::remove(appSnapshot() / "tokenizer.json");  // so the folder is not complete
    server_.route(std::string(kPath) + "model.safetensors", fault.reply);
    if (fault.transportError) {
      EXPECT_THROW(ensure(), remote::TransportError) << fault.label;
    } else {
      expectAllSourcesFailed(fault.label);
    }
    EXPECT_EQ(readFile(appSnapshot() / "model.safetensors"), "good old weights") << fault.label;
    // config.json and the tokenizer come before the weights and are kept. A temporary file left by
    // the failed transfer would show up here.
    EXPECT_EQ(entries(appSnapshot()), (std::vector<std::string>{"config.json", "model.safetensors", "tokenizer.json"}))
        << fault.label;
  }
}

TEST_F(DownloaderTest, EmptyOrIncompleteManifestsFailAfterFetchingWhatTheyList) {
  // Nothing can go wrong in transfer here: the run fails because the folder is incomplete at the
  // end, and without bytes to count no progress is reported.
  publishManifest(Manifest{kID, {}}.encode());
  RecordingProgress progress;
  expectAllSourcesFailed("empty", &progress);
  EXPECT_TRUE(progress.values().empty());

  auto files = tinyModel();
  // Removes the tokenizer from both the manifest and the server. Both listed files arrive intact
  // and stay, but the finished folder still fails the completeness rule.
  files.erase(files.begin() + 1);
  publish(files);
  platform::ScopedLogCapture capture;
  expectAllSourcesFailed("no tokenizer");
  EXPECT_EQ(capture.messages("model"),
            std::vector<std::string>{"incomplete snapshot missing=tokenizer.json files=2"});
  EXPECT_EQ(entries(appSnapshot()), (std::vector<std::string>{"config.json", "model.safetensors"}));
}

TEST_F(DownloaderTest, SymbolicLinksInTheWayAreRefused) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(cache() / "models");
  // The link stands where the owner's folder belongs, so following it would put the model outside
  // the cache. The refusal comes before the first request.
  fs::create_directory_symlink(elsewhere, cache() / "models/mlx-community");
  publish(tinyModel());
  EXPECT_THROW(ensure(), fs::filesystem_error);
  EXPECT_TRUE(entries(elsewhere).empty());
  EXPECT_EQ(server_.requestCount(), 0u);

  // A link at a file's place is replaced, never written through.
  fs::remove(cache() / "models/mlx-community");
  // The linked file holds other bytes than the manifest wants, so config.json must be fetched. The
  // new file takes the place of the link, and the target keeps its text.
  writeFile(elsewhere / "target", "keep me");
  fs::create_directories(appSnapshot());
  fs::create_symlink(elsewhere / "target", appSnapshot() / "config.json");
  EXPECT_EQ(ensure(), appSnapshot());
  EXPECT_FALSE(fs::is_symlink(appSnapshot() / "config.json"));
  EXPECT_EQ(readFile(elsewhere / "target"), "keep me");
}

TEST_F(DownloaderTest, CancellingASlowTransferKeepsTheOldCopyAndLeavesNoTemporaryFile) {
  const auto files = tinyModel();
  publish(files);
  ScriptedReply slow = reply(files[2].bytes);
  slow.behaviour = ScriptedReply::Behaviour::chunked;
  slow.chunkBytes = 10;
  slow.chunkDelay = std::chrono::milliseconds(200);
  server_.route(std::string(kPath) + "model.safetensors", slow);
  writeFile(appSnapshot() / "model.safetensors", "good old weights");
  // Named like a temporary file of an earlier run; the list at the end shows that the next run
  // clears it away.
  writeFile(appSnapshot() / ".download-model.safetensors.stale", "left by a crash");

  RecordingProgress progress;
  auto task = runtime::spawn([&] { return ensure(&progress); });
  // Wait until the weights have started to arrive.
  const auto receivingWeights = [&] {
    const auto values = progress.values();
    // The two small files together reach 0.3, so a higher value proves that bytes of the weights
    // have arrived.
    return !values.empty() && values.back() > 0.3;
  };
  // The whole file takes over a minute at this pace; a transfer that ended
  // (it could not connect) or never starts is a failure, not a wait.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!receivingWeights() && !task.isFinished() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The task is cancelled before the test gives up, because it still uses progress and the
  // fixture.
  if (!receivingWeights()) {
    task.cancel();
    const auto values = progress.values();
    FAIL() << "the weights did not start to arrive within 20 s (transfer " << (task.isFinished() ? "ended" : "still running")
           << ", " << values.size() << " progress reports, last " << (values.empty() ? 0.0 : values.back()) << ")";
  }
  EXPECT_GT(entries(appSnapshot()).size(), 3u);  // the transfer's temporary file
  task.cancel();
  // Cancelling surfaces as a TransportError of its own kind, not as allSourcesFailed, so a caller
  // can tell it from a failed source.
  try {
    task.get();
    ADD_FAILURE() << "no error";
  } catch (const remote::TransportError& error) {
    EXPECT_EQ(error.kind(), remote::TransportError::Kind::cancelled);
  }
  EXPECT_EQ(readFile(appSnapshot() / "model.safetensors"), "good old weights");
  EXPECT_EQ(entries(appSnapshot()), (std::vector<std::string>{"config.json", "model.safetensors", "tokenizer.json"}));
}

TEST_F(DownloaderTest, ATransferUnderTheSpeedFloorFails) {
  const auto files = tinyModel();
  publish(files);
  // 10 bytes a second: it would end in seventy seconds, far under the floor.
  ScriptedReply trickle = reply(files[2].bytes);
  trickle.behaviour = ScriptedReply::Behaviour::chunked;
  trickle.chunkBytes = 10;
  trickle.chunkDelay = std::chrono::milliseconds(1000);
  server_.route(std::string(kPath) + "model.safetensors", trickle);
  // Ten bytes a second against a floor of 1000, measured over two seconds. The 20 second bound
  // below leaves room for a slow machine but stays well under the seventy seconds of the full
  // transfer.
  downloader_.setTransferLimits({.minimumBytesPerSecond = 1000, .window = std::chrono::seconds(2)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(ensure(), remote::TransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(downloader_.hasLocalModel(kID, cache()));

  const BrevantoModelDownloader::TransferLimits limits;
  // The default limits: 1 000 000 000 bytes at 10 000 a second are 100 000 seconds, to which 1 and
  // 120 are added. The deadline thus grows with the file's size.
  EXPECT_EQ(limits.deadlineFor(1'000'000'000), std::chrono::seconds(100'000 + 1 + 120));
}

TEST(Sha256Test, DigestsFilesInBlocks) {
  testing::TempDir dir;
  // Three full blocks and 17 bytes, so reading in blocks must also take in a short last one. The
  // expected value hashes the same bytes in a single update.
  const std::string big(3 * Sha256::readBlockBytes + 17, 'a');
  EXPECT_EQ(BrevantoModelDownloader::digest(dir.write("big", big)), sha256(big));
  EXPECT_EQ(BrevantoModelDownloader::digest(dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A path that cannot be read as a file, missing or a folder, gives no digest, which is distinct
  // from the digest of an empty file above.
  EXPECT_EQ(BrevantoModelDownloader::digest(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(BrevantoModelDownloader::digest(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace brevanto::llm
