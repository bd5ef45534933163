/*
 * Checks how a download state becomes the row a user sees, then runs whole downloads against a
 * local server. The mappings are static functions called with plain values. The last two tests
 * build a ModelPageModel, start a download with press() and pump the loop until the state changes,
 * while FakeModelServer serves the files at the address it puts in an environment variable. The
 * server is constructed before the page, so that variable is already set when the page is built.
 */
#include "app/settings/ModelDownloadModel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/settings/ModelPageModel.h"
#include "llm/download/Sha256.h"
#include "llm/models/ModelPreset.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::testing {
namespace {

using settings::ModelDownloadModel;
using Action = ModelDownloadModel::Action;
using Icon = ModelDownloadModel::Icon;
using State = llm::MLXModelState;

TEST(ModelDownloadModelTest, TheSevenStates) {
  struct Case {
    const char* name;
    State state;
    // Empty until the disk has been looked at; an unloaded model then gets the same row as for
    // false.
    std::optional<bool> localCopy;
    bool developerMode;
    Icon icon;
    std::string sentence;
    Action action;
    bool prominent;
  };
  // After a failure the action depends on the local copy: false offers download, true offers load,
  // so weights already here are not fetched again. Developer mode replaces the network hint with
  // the reason in brackets.
  const std::vector<Case> cases = {
      {"downloading", State::downloading(0.426), std::nullopt, false, Icon::downloading, "正在下载模型 42%。",
       Action::cancel, false},
      {"failed", State::failed("timeout"), false, false, Icon::failed, "模型下载失败，检查一下网络再试。",
       Action::download, true},
      {"failed, developer", State::failed("timeout"), true, true, Icon::failed, "模型下载失败。（timeout）", Action::load,
       true},
      {"unloaded, copy here", State::unloaded(), true, false, Icon::absent, "模型已经在这台电脑上，还没载入内存。",
       Action::load, true},
      {"unloaded, none here", State::unloaded(), false, false, Icon::absent, "模型还没下载。", Action::download, true},
      {"unloaded, not looked yet", State::unloaded(), std::nullopt, false, Icon::absent, "模型还没下载。",
       Action::download, true},
      {"loading", State::loading(), true, false, Icon::busy, "正在载入模型…", Action::cancel, false},
      {"ready", State::ready(), true, false, Icon::ready, "模型已经可以用了。", Action::unload, false},
      {"unloading", State::unloading(), true, false, Icon::busy, "正在从内存卸载…", Action::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelDownloadModel::Row row = ModelDownloadModel::row(c.state, c.localCopy, c.developerMode);
    EXPECT_EQ(row.icon, c.icon);
    EXPECT_EQ(row.sentence, c.sentence);
    EXPECT_EQ(row.action, c.action);
    EXPECT_EQ(row.prominent, c.prominent);
    // Progress belongs to the downloading state alone, so it is derived from the state and has no
    // column in the table.
    EXPECT_EQ(row.showsProgress, c.state.kind == State::Kind::downloading);
  }
  // The percentage is rounded down: 0.999 gives 99, so a download does not claim to be complete
  // early.
  EXPECT_EQ(ModelDownloadModel::percent(0.999), 99);
  EXPECT_EQ(ModelDownloadModel::percent(1.0), 100);
  EXPECT_EQ(ModelDownloadModel::actionLabel(Action::unload), "从内存卸载");
  EXPECT_EQ(ModelDownloadModel::actionLabel(Action::load), "载入");
}

TEST(ModelDownloadModelTest, WhereTheWeightsComeFrom) {
  // With no answer yet the sentence is the checking one, even though developer mode is on here.
  EXPECT_EQ(ModelDownloadModel::sourceLine(std::nullopt, true), "正在检查这台电脑上有没有。");
  EXPECT_EQ(ModelDownloadModel::sourceLine(true, false), "这台电脑上已经有这个模型，不用再下载。");
  EXPECT_EQ(ModelDownloadModel::sourceLine(true, true),
            "这台电脑上已经有这个模型（探测顺序：应用缓存 → ~/.cache/huggingface/hub → ~/Documents/huggingface）。");
  EXPECT_EQ(ModelDownloadModel::sourceLine(false, false), "模型从 Brevanto 自己的服务器下载，下载之后离线也能用。");
  EXPECT_EQ(ModelDownloadModel::sourceLine(false, true),
            "模型从 Brevanto 自己的服务器下载（https://models.brevanto.org），下载之后离线也能用。");
}

std::string sha256(std::string_view bytes) {
  llm::Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

// A model server on 127.0.0.1 with a small snapshot of the light preset's
// model: a manifest and three files, the weights sent slowly in pieces.
struct FakeModelServer {
  // The delay sets how long the weights take: 64 KiB in pieces of 4096 bytes is 16 pieces, so
  // about 80 ms at 5 ms each and about 3 s at 200 ms.
  explicit FakeModelServer(std::chrono::milliseconds chunkDelay = std::chrono::milliseconds(5)) {
    fakeendpoint::FakeEndpointOptions options;
    options.routesOnly = true;
    server = std::make_unique<fakeendpoint::FakeEndpointServer>(options);
    const std::string repo(llm::modelID(llm::ModelPreset::light));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"config.json", "{}"}, {"tokenizer.json", "{}"}, {"model.safetensors", std::string(64 * 1024, 'w')}};
    std::string manifest = R"({"repo":")" + repo + R"(","files":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& [file, body] = files[i];
      // The comma goes in front of each entry but the first, which keeps the list valid JSON. Size
      // and digest are taken from the very body that is served, so the two agree.
      manifest += (i ? "," : "") + std::string(R"({"name":")") + file + R"(","size":)" + std::to_string(body.size()) +
                  R"(,"sha256":")" + sha256(body) + R"("})";
      fakeendpoint::ScriptedReply reply = fakeendpoint::ScriptedReply::withStatus(200, body);
      // Only the weights are large enough to show progress between start and end; the other two
      // bodies are two bytes each and go out whole.
      if (file == "model.safetensors") {
        reply.behaviour = fakeendpoint::ScriptedReply::Behaviour::chunked;
        reply.chunkBytes = 4096;
        reply.chunkDelay = chunkDelay;
      }
      server->route("/" + repo + "/" + file, reply);
    }
    // Registered after the loop because the manifest needs the size and digest of every file; the
    // closing brackets are added here.
    server->route("/" + repo + "/manifest.json", fakeendpoint::ScriptedReply::withStatus(200, manifest + "]}"));
    // The variable belongs to the whole process and is overwritten here, then removed by the
    // destructor, so only one of these servers may live at a time.
    setenv("BREVANTO_MODELS_BASE_URL", server->baseURL().c_str(), 1);
  }
  ~FakeModelServer() { unsetenv("BREVANTO_MODELS_BASE_URL"); }
  std::unique_ptr<fakeendpoint::FakeEndpointServer> server;
};

TEST(ModelDownloadModelTest, ADownloadShowsItsProgressThenTheCopyIsFound) {
  SettingsWorld world;
  FakeModelServer models;
  settings::ModelPageModel page(world.context());
  ModelDownloadModel& download = page.download();
  std::vector<State::Kind> seen;
  std::vector<double> fractions;
  page.observe([&] {
    // Progress notifies many times in the same state, so a kind is recorded only when it differs
    // from the last one; the fractions are all kept.
    if (seen.empty() || seen.back() != download.state().kind) seen.push_back(download.state().kind);
    if (download.state().kind == State::Kind::downloading) fractions.push_back(download.state().fraction);
  });
  EXPECT_EQ(download.sourceLine(), "正在检查这台电脑上有没有。");
  download.refreshLocalCacheHit();
  world.runUntil([&] { return download.localCacheHit().has_value(); }, "the first look");
  EXPECT_EQ(download.localCacheHit(), false);
  EXPECT_EQ(download.row().action, Action::download);

  download.press();
  EXPECT_EQ(download.state(), State::downloading(0.0));
  // The failed state and the new look at the disk can arrive at different moments, so the wait
  // needs both before the row is checked.
  world.runUntil([&] { return download.state().kind == State::Kind::failed && download.localCacheHit() == true; },
                 "the download to end");
  // Placeholder weights download whole but do not load.
  ASSERT_FALSE(fractions.empty());
  // A loose bound: progress must have passed the middle, but a last report of exactly 1.0 is not
  // required.
  EXPECT_GT(fractions.back(), 0.5);
  // Having passed through loading shows that the download itself finished and the later load is
  // what failed.
  EXPECT_NE(std::find(seen.begin(), seen.end(), State::Kind::loading), seen.end());
  EXPECT_EQ(download.row().action, Action::load);
  EXPECT_EQ(download.row().sentence, "模型下载失败，检查一下网络再试。");
}

TEST(ModelDownloadModelTest, CancelStopsTheDownloadAndNothingLaterUndoesIt) {
  SettingsWorld world;
  FakeModelServer models(std::chrono::milliseconds(200));
  settings::ModelPageModel page(world.context());
  ModelDownloadModel& download = page.download();
  download.press();
  // press() sets the fraction to 0.0 before anything has arrived, so the wait asks for more than
  // zero to be sure the transfer is under way.
  world.runUntil([&] { return download.state().kind == State::Kind::downloading && download.state().fraction > 0.0; },
                 "the first progress");
  ASSERT_EQ(download.row().action, Action::cancel);
  // The same press() now cancels, because it follows the row's current action. The state must
  // change at once, without a turn of the loop.
  download.press();
  EXPECT_EQ(download.state(), State::unloaded());
  // What the cancelled task still had in flight lands before its end.
  for (int i = 0; i < 20; ++i) {
    // Twenty rounds with 10 ms between them give background work about 200 ms to post its results,
    // which this call then delivers. A late progress report must not bring the downloading state
    // back.
    world.loop().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(download.state(), State::unloaded());
}

}  // namespace
}  // namespace brevanto::testing
