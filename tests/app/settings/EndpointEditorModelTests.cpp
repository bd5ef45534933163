/*
 * Runs the endpoint editor inside its model page, over stored profiles, a file-based key store and
 * local HTTP servers. A fixture shows the page and waits until the editor has been seeded; after
 * that a test fills the fields, starts an action and reads the result line it produces. Saved
 * state belongs to the world object, so a second fixture over the same world behaves like opening
 * the page again later. The key store is broken on purpose in one test, and the time-out test
 * moves a manual clock.
 */
#include "app/settings/EndpointEditorModel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/ModelPageModel.h"
#include "platform/SecretStore.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::testing {
namespace {

using fakeendpoint::FakeEndpointOptions;
using fakeendpoint::FakeEndpointServer;
using fakeendpoint::ScriptedReply;
using settings::EndpointEditorModel;
using settings::ModelPageModel;

// The page, shown and seeded, over the test's own stored state.
struct EditorFixture {
  // The world is held by reference and has to outlive the fixture. Construction returns only when
  // the editor is seeded and the page has stopped loading, so a test's typing starts from the
  // stored state.
  explicit EditorFixture(SettingsWorld& in) : world(in), page(in.context()) {
    // Registered before the page appears, so that no change is missed. The callback captures this,
    // so the fixture must stay where it was built.
    page.observe([this] {
      if (watch) watch();
    });
    page.appeared();
    world.runUntil([&] { return editor().hasSeeded() && !page.isLoading(); }, "seeding");
  }
  EndpointEditorModel& editor() { return page.editor(); }
  // Passing an empty key still calls setAPIKey(), which counts as emptying the field and not as
  // leaving it untouched.
  void fill(const std::string& name, const std::string& baseURL, const std::string& model, const std::string& key) {
    editor().setName(name);
    editor().setBaseURL(baseURL);
    editor().setModel(model);
    editor().setAPIKey(key);
  }
  // Runs an action and waits for the result line it sets.
  std::string act(const std::function<void()>& action) {
    bool done = false;
    // The version is compared and not the text, because two actions in a row may give the same
    // line, as two successful saves do.
    const std::uint64_t before = editor().statusVersion();
    watch = [&] {
      // A new version may also mean that the line was cleared or that a test has just begun, so a
      // line must be present and no test running.
      if (editor().statusVersion() != before && editor().statusLine() && !editor().isTesting()) done = true;
    };
    // The watcher is in place before this call, so a result set inside the action itself is not
    // missed.
    action();
    world.runUntil([&] { return done; }, "the result line");
    // The watcher refers to locals of this call and must not run after it returns.
    watch = nullptr;
    // What the action refreshes afterwards lands too.
    world.loop().runUntilIdle();
    return editor().statusLine().value_or("");
  }
  std::string test() { return act([&] { editor().test(); }); }
  std::vector<std::string> pickerLabels() {
    std::vector<std::string> labels;
    for (const auto& option : editor().pickerOptions()) labels.push_back(option.label);
    return labels;
  }

  SettingsWorld& world;
  ModelPageModel page;
  std::function<void()> watch;
};

TEST(EndpointEditorModelTest, NoProfileThenASavedDraftBecomesTheActiveProfile) {
  SettingsWorld world;
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  // With no profile stored the editor holds a blank draft that can already be saved, so the
  // buttons are enabled while the picker and the delete button are hidden.
  EXPECT_FALSE(editor.showsPicker());
  EXPECT_FALSE(editor.showsDelete());
  EXPECT_TRUE(editor.buttonsEnabled());
  EXPECT_FALSE(editor.showsSeedingNote());
  EXPECT_EQ(editor.name(), "");

  // Saving does not require any field to be filled in. The profile without a name is listed as
  // 新配置.
  EXPECT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  EXPECT_TRUE(editor.showsPicker());
  EXPECT_TRUE(editor.showsDelete());
  EXPECT_EQ(fixture.pickerLabels(), std::vector<std::string>{"新配置"});
  // The first saved profile becomes the active one without a separate step.
  EXPECT_EQ(fixture.page.state()->activeProfileID, editor.editingID());
}

TEST(EndpointEditorModelTest, NewDraftSwitchAndDeleteFlows) {
  SettingsWorld world;
  FakeEndpointServer server;
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  fixture.fill("公司", server.baseURL() + "/v1", "toy", "sk-one");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  const std::string first = editor.editingID();

  // Leaves the saved profile alone and adds an entry marked as unsaved to the picker. Saving turns
  // that entry into a profile with its own id, read into second below.
  editor.newDraft();
  EXPECT_EQ(editor.name(), "");
  EXPECT_FALSE(editor.statusLine());
  EXPECT_FALSE(editor.showsDelete());
  EXPECT_EQ(fixture.pickerLabels(), (std::vector<std::string>{"公司", "新配置（未保存）"}));
  EXPECT_EQ(fixture.page.state()->activeProfileID, first);  // a draft changes nothing stored
  fixture.fill("本机", server.baseURL() + "/v1", "toy", "");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  const std::string second = editor.editingID();
  EXPECT_EQ(fixture.pickerLabels(), (std::vector<std::string>{"公司", "本机"}));

  // Typed text in the fields is dropped by a switch.
  editor.setName("没保存的名字");
  // The switch does not finish within the call. The editor's id and the page's active profile are
  // awaited separately, since one may change before the other.
  editor.switchTo(first);
  world.runUntil([&] { return editor.editingID() == first && !editor.statusLine(); }, "the switch");
  world.runUntil([&] { return fixture.page.state()->activeProfileID == first; }, "the active profile");
  EXPECT_EQ(editor.name(), "公司");
  EXPECT_EQ(editor.apiKey(), "");  // the stored key never comes back

  // Deleting the active profile loads the first remaining one.
  EXPECT_EQ(fixture.act([&] { editor.remove(); }), "这套配置已经删掉了。");
  EXPECT_EQ(editor.editingID(), second);
  EXPECT_EQ(editor.name(), "本机");
  EXPECT_EQ(fixture.page.state()->profiles.size(), 1u);
  // Deleting the last leaves a blank draft and no picker.
  EXPECT_EQ(fixture.act([&] { editor.remove(); }), "这套配置已经删掉了。");
  EXPECT_FALSE(editor.showsPicker());
  EXPECT_FALSE(editor.showsDelete());
  EXPECT_EQ(editor.name(), "");
}

TEST(EndpointEditorModelTest, ProfilesWithoutAnActiveOneStartOnTheFirst) {
  SettingsWorld world;
  {
    // The inner scope ends this fixture before the next one is built, so the second sees only what
    // was stored.
    EditorFixture fixture(world);
    fixture.fill("甲", "http://127.0.0.1:9/v1", "a", "");
    fixture.act([&] { fixture.editor().save(); });
    fixture.editor().newDraft();
    fixture.fill("乙", "http://127.0.0.1:9/v1", "b", "");
    fixture.act([&] { fixture.editor().save(); });
  }
  // 乙 was saved last and was therefore active. With its id removed, starting on 甲 shows that the
  // editor takes the first profile in the list.
  world.storedDefaults().remove("BrevantoRemoteActiveProfileID");
  EditorFixture fixture(world);
  EXPECT_EQ(fixture.editor().name(), "甲");
  EXPECT_EQ(fixture.pickerLabels(), (std::vector<std::string>{"甲", "乙"}));
}

TEST(EndpointEditorModelTest, TheStoredKeyIsKeptUsedForTestsAndRemovedOnlyWhenTheFieldIsEmptied) {
  SettingsWorld world;
  FakeEndpointOptions options;
  // The server answers only requests that carry this key, so the result line tells whether the
  // stored key was sent.
  options.requiredBearer = "sk-secret";
  FakeEndpointServer server(options);
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  fixture.fill("带密钥", server.baseURL() + "/v1", "toy", "sk-secret");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  // After a save the field is blank again, and only the prompt says that a key exists.
  EXPECT_EQ(editor.apiKey(), "");
  EXPECT_EQ(editor.keyPrompt(), EndpointEditorModel::storedKeyPrompt);
  // Untouched field: the stored key answers the endpoint.
  EXPECT_EQ(fixture.test(), "连通了，这个地址可以用。");
  // A save with the field untouched keeps the key.
  editor.setName("改了名字");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  EXPECT_EQ(fixture.test(), "连通了，这个地址可以用。");
  // Emptied and saved: the key is gone.
  editor.setAPIKey("");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  EXPECT_EQ(fixture.test().rfind("HTTP 401：API 密钥无效或未授权", 0), 0u);
  std::error_code error;
  // This overload reports failure through the error code and returns false, so a missing folder
  // would fail the check instead of throwing.
  EXPECT_TRUE(std::filesystem::is_empty(platform::FileSecretStore::defaultDirectory(), error));
}

TEST(EndpointEditorModelTest, TheStoredKeyHintShowsOnlyWithAStoredKeyWhichCanBeRemoved) {
  SettingsWorld world;
  FakeEndpointOptions options;
  options.requiredBearer = "sk-secret";
  FakeEndpointServer server(options);
  {
    // The first fixture adds the key in a second save, so the prompt is seen to change with the
    // stored key and not with the profile.
    EditorFixture fixture(world);
    EndpointEditorModel& editor = fixture.editor();
    fixture.fill("无密钥", server.baseURL() + "/v1", "toy", "");
    ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
    EXPECT_EQ(editor.keyPrompt(), EndpointEditorModel::apiKeyPrompt) << "no key is stored";
    EXPECT_FALSE(editor.showsForgetKey());
    editor.setAPIKey("sk-secret");
    ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
    EXPECT_EQ(editor.keyPrompt(), EndpointEditorModel::storedKeyPrompt);
    EXPECT_TRUE(editor.showsForgetKey());
  }
  // Shown again later, the profile read from the store says the same.
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  // Nothing has been typed in this fixture, so the prompt can only come from the stored profile.
  EXPECT_EQ(editor.keyPrompt(), EndpointEditorModel::storedKeyPrompt);
  ASSERT_TRUE(editor.showsForgetKey());
  EXPECT_EQ(fixture.test(), "连通了，这个地址可以用。");
  // Needs no separate save: the removal is stored at once and reports with the same line as a
  // save.
  ASSERT_EQ(fixture.act([&] { editor.forgetStoredKey(); }), "这套配置已经保存好了。");
  EXPECT_FALSE(editor.showsForgetKey());
  EXPECT_EQ(editor.keyPrompt(), EndpointEditorModel::apiKeyPrompt);
  EXPECT_EQ(fixture.test().rfind("HTTP 401：API 密钥无效或未授权", 0), 0u);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(platform::FileSecretStore::defaultDirectory(), error));
}

TEST(EndpointEditorModelTest, SecretStoreRefusalsLeaveTheProfileAsItWas) {
  SettingsWorld world;
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  // Developer mode puts the underlying error in brackets after the text, which the checks below
  // look for.
  world.developerMode().setOn(true);
  fixture.fill("甲", "http://127.0.0.1:9/v1", "a", "sk-1");
  ASSERT_EQ(fixture.act([&] { editor.save(); }), "这套配置已经保存好了。");
  // The key folder turned into a file: every write and delete is refused.
  const std::filesystem::path secrets = platform::FileSecretStore::defaultDirectory();
  std::filesystem::remove_all(secrets);
  {
    // Opening the stream creates an empty file under the folder's name, and the scope closes it
    // before the editor tries to write.
    std::ofstream blocker(secrets);
  }
  editor.setName("乙");
  editor.setAPIKey("sk-2");
  const std::string saved = fixture.act([&] { editor.save(); });
  // Only the start is compared, because the error number after it depends on the system.
  EXPECT_EQ(saved.rfind("没能保存：本机密钥存储没能存下这套配置的 API 密钥，原来那套没有变。（SecretStoreError(errno", 0), 0u)
      << saved;
  // The picker still says 甲 although the name field was changed: when the key cannot be stored,
  // the new name is not stored either.
  EXPECT_EQ(fixture.pickerLabels(), std::vector<std::string>{"甲"});
  // The refused key removal also stops the deletion, so the profile stays in the list and can be
  // deleted later.
  const std::string deleted = fixture.act([&] { editor.remove(); });
  EXPECT_EQ(deleted.rfind("没能删除：本机密钥存储没能删掉这套配置的 API 密钥，配置还在。（", 0), 0u) << deleted;
  EXPECT_EQ(fixture.page.state()->profiles.size(), 1u);
  EXPECT_TRUE(editor.showsDelete());
}

TEST(EndpointEditorModelTest, AProfileWhoseKeyIsAlreadyGoneDeletes) {
  SettingsWorld world;
  EditorFixture fixture(world);
  fixture.fill("甲", "http://127.0.0.1:9/v1", "a", "sk-1");
  ASSERT_EQ(fixture.act([&] { fixture.editor().save(); }), "这套配置已经保存好了。");
  // Here the folder is missing rather than blocked. A key that is not there counts as removed, so
  // the deletion goes through.
  std::filesystem::remove_all(platform::FileSecretStore::defaultDirectory());
  EXPECT_EQ(fixture.act([&] { fixture.editor().remove(); }), "这套配置已经删掉了。");
}

// A listening socket that never answers: the request waits for ever.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which asks the system for any free port.
    // getsockname() after the bind is the way to learn which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    // Passed in as the size of the buffer and overwritten with the size of the address returned.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is in network byte order and has to be converted before it is printed in the URL.
    port_ = ntohs(address.sin_port);
  }
  // There is no accept() anywhere. The system completes the connection from the listen queue, so a
  // client can connect and send, then gets no reply until this closes the socket.
  ~SilentServer() { ::close(fd_); }
  // The object owns the descriptor, and a copy would close it a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(EndpointEditorModelTest, TheElevenResultTexts) {
  SettingsWorld world;
  FakeEndpointOptions options;
  options.routesOnly = true;
  FakeEndpointServer server(options);
  // Longer than the 200 characters the editor shows, so the 503 case below expects 200 of them and
  // an ellipsis.
  const std::string longMessage(250, 'x');
  // The editor adds /chat/completions to the address typed in, so the first path segment picks the
  // reply for a case.
  server.route("/ok/chat/completions", ScriptedReply::chat("OK"));
  server.route("/garbled/chat/completions", ScriptedReply::withStatus(200, "<html>hello</html>"));
  // Well-formed but with null content, which gets its own advice and must not be reported as
  // unreadable like the HTML reply above.
  server.route("/empty/chat/completions",
               ScriptedReply::withStatus(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"));
  // The error code in the body matters here: it selects the text about the model, with the
  // server's message in brackets.
  server.route("/unknown-model/chat/completions",
               ScriptedReply::withStatus(400, R"({"error":{"message":"no such model","code":"model_not_found"}})"));
  server.route("/missing/chat/completions", ScriptedReply::withStatus(404, "nope"));
  server.route("/refused/chat/completions", ScriptedReply::withStatus(401, "{}"));
  // The raw string is closed and reopened so that the long message can be inserted between its
  // quotes.
  server.route("/busy/chat/completions",
               ScriptedReply::withStatus(503, R"({"error":{"message":")" + longMessage + R"("}})"));
  const std::string base = server.baseURL();
  struct Case {
    std::string baseURL;
    std::string model;
    std::string expected;
  };
  // The first two cases show that white space alone counts as empty, for the model name and for
  // the address. Both stop before any request is made.
  const std::vector<Case> cases = {
      {base + "/ok", "  ", "未配置：请填写地址和模型名"},
      {"   ", "toy", "未配置：请填写地址和模型名"},
      {"ht tp://bad host", "toy", "地址无效"},
      {"http://127.0.0.1:1/v1", "toy", "网络错误："},  // the transport's own message follows
      {base + "/garbled", "toy", "响应无法解析（返回不是 OpenAI 兼容格式，检查地址）"},
      {base + "/empty", "toy", "连上了，但模型没有输出正文——多半是推理模型，换一个更快的非推理模型"},
      {base + "/unknown-model", "toy", "HTTP 400：模型用不了——模型名不对，或这个 API 密钥没有这个模型（no such model）"},
      {base + "/missing", "toy", "HTTP 404：地址不对（要以 /v1 这类前缀结尾）"},
      {base + "/refused", "toy", "HTTP 401：API 密钥无效或未授权"},
      {base + "/busy", "toy", "HTTP 503（" + std::string(200, 'x') + "…）"},
      {base + "/ok", "toy", "连通了，这个地址可以用。"},
  };
  EditorFixture fixture(world);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseURL);
    // All four fields are set each time, since the fixture is shared and values from the case
    // before would otherwise remain.
    fixture.fill("", c.baseURL, c.model, "");
    const std::string line = fixture.test();
    // The prefix is compared first, because the network error ends in text that differs between
    // systems.
    EXPECT_EQ(line.substr(0, c.expected.size()), c.expected);
    if (c.expected != "网络错误：") {
      // For the other cases an equal length completes the match, which also shows that nothing is
      // appended outside developer mode.
      EXPECT_EQ(line.size(), c.expected.size()) << line;
    }
  }
  world.developerMode().setOn(true);
  fixture.fill("", base + "/ok", "toy", "");
  const std::string line = fixture.test();
  EXPECT_EQ(line.rfind("连通了，这个地址可以用。（", 0), 0u) << line;
  // The elapsed time varies, so the line is checked at its start and at its end, where the model's
  // reply OK is quoted.
  EXPECT_NE(line.find(" ms · 回复：OK）"), std::string::npos) << line;
}

TEST(EndpointEditorModelTest, ASilentServerTimesOutAfterTenSecondsOnTheClock) {
  SettingsWorld world;
  SilentServer silent;
  EditorFixture fixture(world);
  EndpointEditorModel& editor = fixture.editor();
  fixture.fill("", silent.baseURL(), "toy", "");
  // Called directly and not through act(), which would wait for a result that cannot come until
  // the clock is moved.
  editor.test();
  EXPECT_TRUE(editor.isTesting());
  EXPECT_FALSE(editor.buttonsEnabled());
  // Only the buttons are locked during a test; the fields can still be edited.
  EXPECT_TRUE(editor.fieldsEnabled());
  EXPECT_TRUE(editor.showsSpinner());
  // The time-out has to be waiting on the clock before the clock moves. Advancing earlier would
  // start its ten seconds from the later time, and the checks below would miss the limit.
  ASSERT_TRUE(world.clock().waitForSleepers(1));
  world.clock().advance(std::chrono::milliseconds(9999));
  world.loop().runUntilIdle();
  EXPECT_TRUE(editor.isTesting());
  // 9,999 ms plus this one make exactly 10,000, so the limit is reached on the tenth second and
  // not before.
  world.clock().advance(std::chrono::milliseconds(1));
  // The clock only wakes the time-out; the result still has to travel through the loop.
  world.runUntil([&] { return !editor.isTesting(); }, "the time-out");
  EXPECT_EQ(editor.statusLine(), "超时（10 秒）");
  EXPECT_TRUE(editor.buttonsEnabled());
}

}  // namespace
}  // namespace brevanto::testing
