/*
 * Tests how the ladder chooses between the client's own text and the focused accessibility field,
 * and which gates stop either source. LadderRig joins a fake tree, a resolver, a defaults store, a
 * client and a set of switches, and the ladder asks for the switches through callbacks, so a test
 * can change them after the rig is built. The main table runs each row twice, once reading the
 * field at once and once deferring it, and expects equal snapshots. Further cases look at the
 * reads logged per node to tell text that was not fetched from text that was dropped later. The
 * final case uses the same rig for FocusedFieldPollTarget.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/context/AXFocusResolver.h"
#include "app/context/ClientTextReading.h"
#include "app/context/ContextReadLadder.h"
#include "app/context/FocusedFieldPollTarget.h"
#include "tests/support/FakeAccessibility.h"
#include "tests/support/HostFakes.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccessibilityTree;

// Two applications: pid 42 owns the editor window with its fields, pid 66 the terminal. A
// selection such as [6, 0] on the six characters of "entry" is a caret at the end, so the whole
// text counts as the text before it. "para" lies beside the fields and supplies the surrounding
// text.
constexpr const char* kTree = R"({"focus": "entry", "nodes": [
    {"id": "app", "role": "application", "pid": 42, "children": ["win"]},
    {"id": "term", "role": "application", "pid": 66, "children": ["termwin"]},
    {"id": "termwin", "role": "frame", "children": ["shell"]},
    {"id": "shell", "role": "terminal", "text": "$ ls", "selection": [4, 0]},
    {"id": "win", "role": "frame", "children": ["panel"]},
    {"id": "panel", "role": "panel", "children": ["para", "entry", "pw", "blank"]},
    {"id": "para", "role": "paragraph", "text": "上面的一段说明文字"},
    {"id": "entry", "role": "text", "text": "无障碍里的字", "selection": [6, 0]},
    {"id": "pw", "role": "password text", "text": "••••", "selection": [4, 0]},
    {"id": "blank", "role": "text", "text": "", "selection": [0, 0]}]})";

// Ignores the limits it is given and returns whole strings, so the expected client text does not
// depend on the length asked for. The bundle can be changed to present the client as another
// application.
class ReadableClient final : public testing::FakeTextClient, public ClientTextReading {
 public:
  std::string readPrecedingText(std::int64_t) override { return before; }
  std::string readFollowingText(std::int64_t) override { return "后"; }
  std::optional<std::string> bundleIdentifier() override { return bundle; }
  std::string before = "客户端的字";
  std::optional<std::string> bundle = "org.example.editor";
};

// The defaults describe the open state, which is why {} in the tables means that no gate is
// closed. The order matters for the rows: {false, true, true} is trusted and serving itself.
struct Gates {
  bool secure = false;
  bool trusted = true;
  bool servingSelf = false;
};

// Members are built in the order they are declared, so the tree exists before the resolver that
// uses it and the directory before the defaults file inside it. The ladder comes after the loop
// and the defaults it points to and is destroyed before them. Its callbacks hold this, so a rig
// has to stay where it was built.
struct LadderRig {
  explicit LadderRig(bool deferFieldRead = false)
      : tree(std::make_shared<FakeAccessibilityTree>(kTree)),
        resolver(std::make_shared<AXFocusResolver>(tree, [] {
          AXFocusResolver::Options options;
          // Matches neither application in kTree, whose pids are 42 and 66.
          options.ownPid = 7;
          options.applicationOf = [](std::int32_t pid) -> std::optional<std::string> {
            if (pid == 66) return std::string("com.apple.Terminal");
            return std::string("org.example.editor");
          };
          return options;
        }())),
        defaults(dir.path() / "defaults.json") {
    ContextReadLadder::Accessibility accessibility;
    accessibility.fieldReader = resolver;
    accessibility.caretReader = resolver;
    accessibility.mainLoop = &loop;
    accessibility.isAXTrusted = [this] { return gates.trusted; };
    accessibility.ownBundleID = std::string("org.brevanto.inputmethod.Brevanto");
    accessibility.isServingSelf = [this] { return gates.servingSelf; };
    accessibility.defaults = &defaults;
    accessibility.deferFieldRead = deferFieldRead;
    accessibility.servedApplication = [this] { return served; };
    ladder = std::make_unique<ContextReadLadder>(ClientContextReader(), std::move(accessibility),
                                                 SecureInputMonitor([this] { return gates.secure; }));
  }

  std::optional<RichContext> rich(std::int64_t before = 200, std::int64_t after = 80) {
    // The outer optional says whether an answer came, the inner one what it was. An empty context
    // still fills the outer one, so the wait below ends on a refusal too and does not run into its
    // five seconds.
    std::optional<std::optional<RichContext>> answer;
    ladder->richContext(before, after, [&](std::optional<RichContext> context) { answer = std::move(context); });
    EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 5s));
    return answer.value_or(std::nullopt);
  }

  runtime::MainLoop loop;
  Gates gates;
  // The application the input method serves.
  std::optional<std::string> served = std::string("org.example.editor");
  std::shared_ptr<FakeAccessibilityTree> tree;
  std::shared_ptr<AXFocusResolver> resolver;
  testing::TempDir dir;
  platform::DefaultsStore defaults;
  std::unique_ptr<ContextReadLadder> ladder;
  ReadableClient client;
};

TEST(ContextReadLadderGates, TheGateTable) {
  // The plain text is what precedingContext returns; before, suppression and tier belong to the
  // snapshot. The rich column can be true where the client is denylisted or is the input method
  // itself, because richContext is not given a client and goes by the focused field and the served
  // application.
  struct Case {
    const char* name;
    Gates gates;
    std::optional<std::string> clientBundle;
    const char* focus;
    // Expected:
    const char* plain;
    bool fieldRead;
    CaptureSuppressionReason suppression;
    const char* before;
    ContextSourceTier tier;
    bool rich;
  };
  const std::string self = "org.brevanto.inputmethod.Brevanto";
  const Case cases[] = {
      {"open", {}, "org.example.editor", "entry", "客户端的字", true, CaptureSuppressionReason::none,
       "无障碍里的字", ContextSourceTier::accessibility, true},
      {"secure input", {true, true, false}, "org.example.editor", "entry", "", true,
       CaptureSuppressionReason::systemSecureInput, "", ContextSourceTier::accessibility, false},
      {"client denylisted", {}, "com.apple.Terminal", "entry", "", false, CaptureSuppressionReason::denylisted, "",
       ContextSourceTier::sentenceOnly, true},
      {"focused application denylisted", {}, "org.example.editor", "shell", "客户端的字", true,
       CaptureSuppressionReason::none, "$ ls", ContextSourceTier::accessibility, false},
      {"client is the input method", {}, self, "entry", "客户端的字", false, CaptureSuppressionReason::none,
       "客户端的字", ContextSourceTier::imkTextInput, true},
      {"input method active", {false, true, true}, "org.example.editor", "entry", "客户端的字", false,
       CaptureSuppressionReason::none, "客户端的字", ContextSourceTier::imkTextInput, false},
      {"not trusted", {false, false, false}, "org.example.editor", "entry", "客户端的字", false,
       CaptureSuppressionReason::none, "客户端的字", ContextSourceTier::imkTextInput, false},
      {"secure field", {}, "org.example.editor", "pw", "客户端的字", true, CaptureSuppressionReason::secureField, "",
       ContextSourceTier::accessibility, false},
      {"empty field wins", {}, "org.example.editor", "blank", "客户端的字", true, CaptureSuppressionReason::none, "",
       ContextSourceTier::accessibility, true},
  };
  for (const Case& c : cases) {
    LadderRig rig;
    rig.gates = c.gates;
    rig.client.bundle = c.clientBundle;
    rig.tree->focus(std::string(c.focus));
    EXPECT_EQ(rig.ladder->precedingContext(&rig.client, 200), c.plain) << c.name;
    EXPECT_EQ(rig.ladder->isSecureContext(), c.gates.secure) << c.name;
    // Counted just before the capture, so that focus queries made by the calls above are not put
    // down to captureSnapshot.
    const std::int64_t queriesBefore = rig.tree->focusQueries();
    const ContextSnapshot snapshot = rig.ladder->captureSnapshot(&rig.client);
    EXPECT_EQ(rig.tree->focusQueries() > queriesBefore, c.fieldRead) << c.name;
    // The signature identifies the field without its text, so the secure input and password rows
    // expect one although their text is empty.
    EXPECT_EQ(snapshot.fieldSignature.has_value(),
              c.fieldRead && c.suppression != CaptureSuppressionReason::denylisted)
        << c.name;
    EXPECT_EQ(snapshot.suppressionReason, c.suppression) << c.name;
    EXPECT_EQ(snapshot.before, c.before) << c.name;
    EXPECT_EQ(snapshot.sourceTier, c.tier) << c.name;
    EXPECT_EQ(rig.rich().has_value(), c.rich) << c.name;

    // Deferred: the commit's snapshot asks no other application, and
    // completing it later gives the same snapshot.
    LadderRig deferred(true);
    deferred.gates = c.gates;
    deferred.client.bundle = c.clientBundle;
    deferred.tree->focus(std::string(c.focus));
    const ContextSnapshot clientOnly = deferred.ladder->captureSnapshot(&deferred.client);
    EXPECT_EQ(deferred.tree->focusQueries(), 0) << c.name;
    EXPECT_FALSE(clientOnly.fieldSignature.has_value()) << c.name;
    // Both rigs build the same tree, so the two snapshots can be compared whole.
    EXPECT_EQ(deferred.ladder->completeSnapshot(clientOnly), snapshot) << c.name;
    // The gates hold for the later completion as well: rows for a denylisted client, the input
    // method itself or missing trust still query nothing.
    EXPECT_EQ(deferred.tree->focusQueries() > 0, c.fieldRead) << c.name;
  }
}

TEST(ContextReadLadderGates, SecureInputIdentifiesTheFieldWithoutTakingItsText) {
  LadderRig rig;
  rig.gates.secure = true;
  rig.ladder->captureSnapshot(&rig.client);
  // An empty snapshot text would not show whether the field's text had been fetched and thrown
  // away, so the test looks at what was asked of the node.
  const std::vector<std::string> reads = rig.tree->reads("entry");
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "text"), 0);
}

TEST(ContextReadLadderGates, TheWindowContextSwitch) {
  LadderRig rig;
  // With nothing stored the window context is on, and the surrounding text comes from "para".
  EXPECT_EQ(rig.rich()->surrounding, "上面的一段说明文字");
  rig.defaults.setBoolean(ContextReadLadder::windowContextEnabledKey, false);
  const std::optional<RichContext> off = rig.rich(200, 80);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->before, "无障碍里的字");
  EXPECT_EQ(off->surrounding, "");
  // A value that is not a boolean does not switch the window context off: once "no" has replaced
  // false, the budget is 120.
  rig.defaults.setString(ContextReadLadder::windowContextEnabledKey, "no");
  EXPECT_EQ(ContextReadLadder::windowContextBudget(rig.defaults), 120);
}

// The focus has just moved from the editor to a terminal that AT-SPI does
// not see yet: the model never gets the editor's text for the terminal.
TEST(ContextReadLadderGates, ARichReadTakesOnlyTheServedApplicationsField) {
  LadderRig rig;
  ASSERT_TRUE(rig.rich());
  // The tree's focus stays on "entry", which belongs to org.example.editor, so the served
  // application and the focused one now differ.
  rig.served = "gnome-terminal-server";
  EXPECT_EQ(rig.rich(), std::nullopt);
  rig.served = std::nullopt;  // a window of no known application
  EXPECT_EQ(rig.rich(), std::nullopt);
  const std::vector<std::string> reads = rig.tree->reads("entry");
  // The one text read comes from the first rich() above; the two refused calls add none.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "text"), 1);
}

TEST(ContextReadLadderGates, ACaretTextReachingTheBudgetIsNotWalked) {
  LadderRig rig;
  // Each of these characters takes three bytes in UTF-8, 450 in all. The full text coming back for
  // a limit of 200 shows that the limit is not counted in bytes.
  std::string long150;
  for (int i = 0; i < 150; ++i) long150 += "字";
  rig.tree->setText("entry", long150);
  rig.tree->setSelection("entry", 150, 0);
  const std::optional<RichContext> voice = rig.rich(200, 0);
  ASSERT_TRUE(voice);
  EXPECT_EQ(voice->before, long150);
  EXPECT_EQ(voice->after, "");
  EXPECT_EQ(voice->surrounding, "");
  // No read of "para" at all means that the walk was skipped, not that its result was left out.
  EXPECT_TRUE(rig.tree->reads("para").empty());
}

TEST(FocusedFieldPollTarget, SuppressesWhatMustNotBeLearned) {
  // A missing text is not by itself a suppression: with nothing focused there is neither signature
  // nor text, yet the reading is not suppressed. Password and denylisted fields keep their
  // signature and lose only the text, while secure input gives no signature either.
  struct Case {
    const char* name;
    bool secure;
    std::optional<std::string> focus;
    bool signature;
    std::optional<std::string> text;
    bool suppressed;
  };
  const Case cases[] = {
      {"plain field", false, "entry", true, "无障碍里的字", false},
      {"secure input", true, "entry", false, std::nullopt, true},
      {"nothing focused", false, std::nullopt, false, std::nullopt, false},
      {"denylisted application", false, "shell", true, std::nullopt, true},
      {"password field", false, "pw", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    LadderRig rig;
    rig.tree->focus(c.focus);
    FocusedFieldPollTarget target(rig.resolver, SecureInputMonitor([&] { return c.secure; }));
    const SendDetectionReading reading = target.readCurrent();
    EXPECT_EQ(reading.signature.has_value(), c.signature) << c.name;
    EXPECT_EQ(reading.text, c.text) << c.name;
    EXPECT_EQ(reading.isSuppressed, c.suppressed) << c.name;
  }
}

}  // namespace
}  // namespace brevanto
