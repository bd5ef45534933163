#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context/AXContextReader.h"
#include "app/context/AXFocusResolver.h"
#include "platform/runtime/Continuation.h"
#include "tests/support/FakeAccessibility.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccessibilityTree;

// An editor window: a heading and a paragraph above the entry, a password
// field and a button beside it.
std::string editorTree(const std::string& entryExtras = "") {
  return R"({"focus": "entry", "nodes": [
    {"id": "app", "role": "application", "pid": 42, "children": ["win", "win2"]},
    {"id": "win", "role": "frame", "children": ["panel"]},
    {"id": "win2", "role": "frame", "children": ["other"]},
    {"id": "other", "role": "text", "text": "第二个窗口里的字", "selection": [0, 0]},
    {"id": "panel", "role": "panel", "children": ["heading", "para", "secret", "button", "entry"]},
    {"id": "heading", "role": "heading", "name": "会议纪要"},
    {"id": "para", "role": "paragraph", "text": "周三下午讨论预算"},
    {"id": "secret", "role": "password text", "text": "hunter2-secret"},
    {"id": "button", "role": "push button", "name": "发送按钮"},
    {"id": "entry", "role": "text", "roleDescription": "文本", "name": "正文", "text": "你好世界",
     "selection": [4, 0], "frame": [10.4, 20.6, 300, 24])" +
         entryExtras + "}]}";
}

struct Rig {
  explicit Rig(const std::string& json, std::int32_t ownPid = 7)
      : tree(std::make_shared<FakeAccessibilityTree>(json)),
        resolver(tree, [&] {
          AXFocusResolver::Options options;
          options.clock = &clock;
          options.ownPid = ownPid;
          options.readDeadline = 500ms;
          options.applicationOf = [](std::int32_t pid) -> std::optional<std::string> {
            if (pid == 42) return std::string("org.example.editor");
            if (pid == 66) return std::string("com.apple.Terminal");
            return std::nullopt;
          };
          return options;
        }()) {}

  std::optional<RichContext> caret(std::int64_t before, std::int64_t after, std::int64_t budget,
                                   CaretContextReading::IsAllowed allowed = [](const FocusedFieldIdentity&) {
                                     return true;
                                   }) {
    runtime::Continuation<std::optional<RichContext>> done;
    resolver.readCaretContext(before, after, budget, std::move(allowed),
                              [done](std::optional<RichContext> context) { done.resume(std::move(context)); });
    return done.wait().value();
  }

  runtime::ManualClock clock;
  std::shared_ptr<FakeAccessibilityTree> tree;
  AXFocusResolver resolver;
};

TEST(AXContextReader, CaretArithmeticInUtf16Units) {
  struct Case {
    const char* name;
    const char* selection;  // JSON, or "" for a failed selection read
    std::int64_t maxBefore, maxAfter;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"caret inside", "[5, 0]", 3, 4, "234", "5678"},
      {"selection excluded", "[3, 4]", 3, 4, "012", "789A"},
      {"location past the end", "[20, 0]", 3, 4, "89A", ""},
      {"negative location", "[-1, 0]", 3, 4, "89A", ""},
      {"no selection range", "", 3, 4, "89A", ""},
      {"negative limits", "[5, 0]", -2, 2, "", "56"},
  };
  for (const Case& c : cases) {
    const std::string selection = *c.selection ? std::string(R"(, "selection": )") + c.selection
                                                : std::string(R"(, "selection": [0, 0], "fail": ["selection"])");
    FakeAccessibilityTree tree(R"({"focus": "f", "nodes": [{"id": "f", "role": "text", "text": "0123456789A")" +
                               selection + "}]}");
    const RichContext context = AXContextReader::caretContext(*tree.focusedElement(), c.maxBefore, c.maxAfter);
    EXPECT_EQ(context.before, c.before) << c.name;
    EXPECT_EQ(context.after, c.after) << c.name;
    EXPECT_EQ(context.surrounding, "") << c.name;
  }
  // A cut inside a surrogate pair is not moved.
  FakeAccessibilityTree emoji(R"({"focus": "f", "nodes": [{"id": "f", "role": "text", "text": "😀😀x",
                                  "selection": [5, 0]}]})");
  EXPECT_EQ(AXContextReader::caretContext(*emoji.focusedElement(), 4, 0).before, "\xEF\xBF\xBD😀x");
  // Nothing asked for: nothing read at all.
  emoji.clearReads();
  EXPECT_EQ(AXContextReader::caretContext(*emoji.focusedElement(), 0, 0), RichContext());
  EXPECT_TRUE(emoji.reads("f").empty());
}

TEST(AXContextReader, NodeTextIsSampledBeyondFourThousandUnits) {
  std::string longText;
  for (int i = 0; i < 5000; ++i) longText += static_cast<char>('a' + i % 26);
  FakeAccessibilityTree tree(R"({"focus": "big", "nodes": [
      {"id": "big", "role": "paragraph", "text": ")" + longText + R"("},
      {"id": "edge", "role": "paragraph", "text": "value", "count": 4000, "name": "title"},
      {"id": "named", "role": "label", "text": "", "name": "", "description": "描述"},
      {"id": "failedRange", "role": "paragraph", "text": "x", "count": 4001, "fail": ["range"], "name": "n"},
      {"id": "pw", "role": "password text", "text": "secret"}]})");
  const auto node = [&](const char* id) {
    tree.focus(std::string(id));
    return AXContextReader::AXNode(tree.focusedElement());
  };
  EXPECT_EQ(node("big").readableText(), longText.substr(4400));
  EXPECT_EQ(tree.reads("big"), (std::vector<std::string>{"role", "count", "range"}));
  EXPECT_EQ(node("edge").readableText(), "value");
  EXPECT_EQ(node("named").readableText(), "描述");
  // The sampled read is final, even when it fails.
  EXPECT_EQ(node("failedRange").readableText(), std::nullopt);
  EXPECT_EQ(node("pw").readableText(), std::nullopt);
  EXPECT_EQ(node("pw").role(), "AXSecureTextField");
  EXPECT_EQ(node("edge").role(), "AXStaticText");
}

TEST(AXContextReader, WalkGathersTheWindowWithinItsLimits) {
  Rig rig(editorTree());
  const platform::AccessibleElementRef entry = rig.tree->focusedElement();
  const auto far = rig.clock.now() + 1h;
  // The password field and the button are not read; the heading and the
  // paragraph are, in document order.
  EXPECT_EQ(AXContextReader::surroundingChunks(entry, 400, rig.clock, far, 120),
            (std::vector<std::string>{"会议纪要", "周三下午讨论预算"}));
  EXPECT_TRUE(rig.tree->reads("secret") == std::vector<std::string>{"role"});
  // The node cap: only the last siblings are examined.
  EXPECT_EQ(AXContextReader::surroundingChunks(entry, 3, rig.clock, far, 120),
            (std::vector<std::string>{"周三下午讨论预算"}));
  // A deadline already reached: nothing.
  EXPECT_TRUE(AXContextReader::surroundingChunks(entry, 400, rig.clock, rig.clock.now(), 120).empty());
}

// The kernel keeps 15 bytes of a process name; "gnome-terminal-server" and
// the like must still be named whole for the capture denylist.
TEST(AXFocusResolver, NamesAProcessWholePastTheKernelsCut) {
  testing::TempDir dir;
  for (const std::string name : {"a-program-named-past-the-cut", "sleep"}) {
    const std::filesystem::path program = dir.path() / name;
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    char* const argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("5"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(AXFocusResolver::processName(pid), name);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(AXFocusResolver::processName(0), std::nullopt);
}

TEST(AXFocusResolver, ReadsTheFocusedFieldWithItsIdentity) {
  Rig rig(editorTree());
  const std::optional<FocusedField> field = rig.resolver.readFocusedField(3);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->signature, FieldSignature("org.example.editor", 42, "AXTextField", std::nullopt,
                                             RoundedFrame(10, 21, 300, 24)));
  EXPECT_EQ(field->precedingText, "好世界");
  EXPECT_EQ(field->markers, SecureFieldGuard::Markers("AXTextField", std::nullopt, "文本", "正文", std::nullopt));
  EXPECT_DOUBLE_EQ(rig.tree->messagingTimeout(), 0.05);
}

TEST(AXFocusResolver, FailedAndTimedOutAttributesReadAsAbsent) {
  Rig rig(editorTree(R"(, "fail": ["frame", "pid"], "timeout": ["selection", "name"])"));
  const std::optional<FocusedField> field = rig.resolver.readFocusedField(2);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->signature, FieldSignature("", std::nullopt, "AXTextField", std::nullopt, std::nullopt));
  // No selection range: the tail of the value.
  EXPECT_EQ(field->precedingText, "世界");
  EXPECT_EQ(field->markers.title, std::nullopt);
  EXPECT_GE(rig.tree->timeouts(), 2);
}

TEST(AXFocusResolver, NeverReadsItsOwnProcessNorNothing) {
  Rig own(editorTree(), 42);
  EXPECT_EQ(own.resolver.readFocusedField(200), std::nullopt);
  EXPECT_EQ(own.caret(200, 80, 120), std::nullopt);
  // Each read asked the element only for its process.
  EXPECT_EQ(own.tree->reads("entry"), (std::vector<std::string>{"pid", "pid"}));

  Rig none(R"({"nodes": []})");
  EXPECT_EQ(none.resolver.readFocusedField(200), std::nullopt);
  EXPECT_EQ(none.caret(200, 80, 120), std::nullopt);
}

// The search walks down from the windows over the states the application
// reports. GTK 4.8 says SHOWING on its window only and VISIBLE below it (a
// text view inside a focusable scroll pane); GTK 3 says SHOWING throughout
// and keeps a hidden page VISIBLE but not SHOWING.
TEST(AXFocusResolver, TheSearchFindsFieldsWhereSHOWINGStopsAtTheWindow) {
  struct Case {
    const char* name;
    const char* focus;
    const char* paneStates;
    const char* pageStates;
    const char* fieldStates;
    bool found;
  };
  const Case cases[] = {
      {"GTK 4 text view in its scroll pane", "view", R"(["focusable", "visible"])", R"(["visible"])",
       R"(["focusable", "visible", "editable"])", true},
      {"GTK 4 entry beside it", "entry", R"(["visible"])", R"(["visible"])", R"(["visible"])", true},
      {"GTK 4 hidden widget", "view", R"(["focusable"])", R"(["visible"])", R"(["visible"])", false},
      {"GTK 3 text view", "view", R"(["showing", "visible"])", R"(["showing", "visible"])",
       R"(["showing", "visible"])", true},
      {"GTK 3 field on a hidden page", "view", R"(["visible"])", R"(["showing", "visible"])",
       R"(["showing", "visible"])", false},
      {"a list managing its rows", "view", R"(["showing", "visible", "manages-descendants"])",
       R"(["showing", "visible"])", R"(["showing", "visible"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(std::string(R"({"search": true, "focus": ")") + c.focus + R"(", "nodes": [
      {"id": "app", "role": "application", "pid": 42, "children": ["win"]},
      {"id": "win", "role": "frame", "states": ["active", "showing", "visible"], "children": ["box"]},
      {"id": "box", "role": "panel", "states": )" + c.pageStates + R"(, "children": ["entry", "pane"]},
      {"id": "entry", "role": "text", "text": "标题", "selection": [2, 0], "states": )" + c.fieldStates + R"(},
      {"id": "pane", "role": "scroll pane", "states": )" + c.paneStates + R"(, "children": ["view", "bar"]},
      {"id": "bar", "role": "scroll bar", "states": ["visible"]},
      {"id": "view", "role": "text", "text": "会议纪要", "selection": [4, 0], "states": )" + c.fieldStates + "}]}");
    const std::optional<FocusedField> field = rig.resolver.readFocusedField(200);
    EXPECT_EQ(field.has_value(), c.found);
    if (field && c.found) {
      EXPECT_EQ(field->precedingText, std::string(c.focus) == "view" ? "会议纪要" : "标题");
    }
  }
}

TEST(AXFocusResolver, FollowsTheFocusFromReadToRead) {
  Rig rig(editorTree());
  EXPECT_EQ(rig.resolver.readFocusedField(200)->precedingText, "你好世界");
  rig.tree->focus(std::string("other"));
  EXPECT_EQ(rig.resolver.readFocusedField(200)->precedingText, "");
  rig.tree->focus(std::nullopt);
  EXPECT_EQ(rig.resolver.readFocusedField(200), std::nullopt);
}

TEST(AXFocusResolver, AHangingApplicationCostsTheCallerOnlyTheDeadline) {
  Rig rig(editorTree(R"(, "hang": ["text"])"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.resolver.readFocusedField(200), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The active windows' read waits behind it without holding its caller.
  std::promise<std::size_t> windows;
  std::future<std::size_t> answered = windows.get_future();
  rig.resolver.readActiveWindows(
      [&windows](std::vector<AXFocusResolver::ActiveWindow> found) { windows.set_value(found.size()); });
  EXPECT_EQ(answered.wait_for(50ms), std::future_status::timeout);
  rig.tree->release();
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answered.get(), 0u);
  // The queue goes on with the next read.
  EXPECT_EQ(rig.resolver.readFocusedField(200)->precedingText, "你好世界");
}

TEST(AXFocusResolver, PermissionIsAskedBeforeAnyTextIsRead) {
  Rig rig(editorTree());
  std::optional<FocusedFieldIdentity> seen;
  EXPECT_EQ(rig.caret(200, 80, 120, [&](const FocusedFieldIdentity& identity) {
    seen = identity;
    return false;
  }),
            std::nullopt);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->bundleId, "org.example.editor");
  EXPECT_EQ(seen->markers.title, "正文");
  EXPECT_EQ(rig.tree->reads("entry"),
            (std::vector<std::string>{"pid", "pid", "role", "roleDescription", "name", "description"}));
}

TEST(AXFocusResolver, WindowTextIsWalkedOnlyWhenTheCaretTextIsShort) {
  Rig rig(editorTree());
  const std::optional<RichContext> read = rig.caret(200, 80, 120);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->before, "你好世界");
  EXPECT_EQ(read->surrounding, "会议纪要 周三下午讨论预算");
  // A budget the caret's own text already fills, or none: no walk.
  rig.clock.advance(5s);
  rig.tree->clearReads();
  EXPECT_EQ(rig.caret(200, 80, 4)->surrounding, "");
  EXPECT_EQ(rig.caret(200, 80, 0)->surrounding, "");
  EXPECT_TRUE(rig.tree->reads("para").empty());
}

TEST(AXFocusResolver, WindowTextIsCachedForUnderTwoSecondsPerWindow) {
  Rig rig(editorTree());
  ASSERT_EQ(rig.caret(200, 80, 120)->surrounding, "会议纪要 周三下午讨论预算");
  rig.tree->setText("para", "改过的段落内容");
  rig.clock.advance(1900ms);
  EXPECT_EQ(rig.caret(200, 80, 120)->surrounding, "会议纪要 周三下午讨论预算");
  rig.clock.advance(100ms);
  EXPECT_EQ(rig.caret(200, 80, 120)->surrounding, "会议纪要 改过的段落内容");
  // Another window of the same process within the two seconds walks its own.
  rig.tree->focus(std::string("other"));
  EXPECT_EQ(rig.caret(200, 80, 120)->surrounding, "");
  rig.tree->focus(std::string("entry"));
  rig.tree->setText("para", "又改了一次");
  EXPECT_EQ(rig.caret(200, 80, 120)->surrounding, "会议纪要 又改了一次");
}

}  // namespace
}  // namespace brevanto
