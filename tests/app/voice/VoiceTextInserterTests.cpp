/*
 * Drives the voice text inserter end to end against an accessibility tree built from JSON and a
 * clipboard held in memory. A test builds the pair through make(), asks prepare() for the focused
 * field or a refusal, and where it writes, hands the element to insert(), which reports the result
 * and the route taken. The JSON sets how the field answers writes and queries, and the clipboard
 * counts changes and pastes, so a text that landed can be told from one merely sent. A target
 * belongs to the tree of the make() before it.
 */
#include <gtest/gtest.h>

#include "app/voice/VoiceTextInserter.h"
#include "platform/Log.h"
#include "platform/runtime/Continuation.h"
#include "tests/support/FakeAccessibility.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccessibilityTree;
using Refusal = VoiceInsertTarget::Refusal;
using Kind = VoiceInsertOutcome::Kind;
using Route = VoiceInsertOutcome::Route;

// Setting and restoring both raise the change count, so even a clipboard put back to its old text
// shows that it was touched. A paste lands nowhere unless the test installs onPaste, which
// receives the clipboard as it is at that moment.
class ClipboardStandIn final : public PasteChannel {
 public:
  std::optional<Snapshot> snapshotClipboard() override { return Snapshot{clipboard}; }
  bool setClipboardText(std::string_view text) override {
    clipboard = std::string(text);
    ++changes;
    return true;
  }
  std::int64_t clipboardChangeCount() override { return changes; }
  void restoreClipboard(const Snapshot& snapshot) override {
    clipboard = snapshot.text;
    ++changes;
  }
  bool postPasteShortcut() override {
    ++pastes;
    if (onPaste) onPaste(*clipboard);
    return true;
  }
  std::optional<std::string> clipboard = std::string("用户的剪贴板");
  std::int64_t changes = 0;
  int pastes = 0;
  std::function<void(const std::string&)> onPaste;
};

// The caret sits after 你好 (position 2, nothing selected), so an insertion gives 你好 plus the new
// text. Only the application node carries a pid. extra is spliced in right after the write value,
// so it must begin with a comma to keep the JSON valid.
std::string field(const std::string& role, const std::string& write, const std::string& extra = "") {
  return R"({"focus": "entry", "nodes": [{"id": "app", "role": "application", "pid": 42, "children": ["entry", "other"]},
    {"id": "entry", "role": ")" + role + R"(", "text": "你好", "selection": [2, 0], "frame": [10, 20, 300, 24],
     "bounds": [40, 22, 1, 20], "write": ")" + write + R"(")" + extra + R"(},
    {"id": "other", "role": "text", "text": "", "selection": [0, 0]}]})";
}

class VoiceTextInserterTest : public ::testing::Test {
 protected:
  // The inserter is given the current paste object, so a test that wants a fresh clipboard must
  // replace it before this call.
  void make(const std::string& json, bool secureInput = false, std::shared_ptr<FocusMemory> memory = nullptr,
            const std::function<void(VoiceTextInserter::Options&)>& routes = nullptr) {
    tree = std::make_shared<FakeAccessibilityTree>(json);
    VoiceTextInserter::Options options;
    // Runs first, so the focus memory, secure input flag and screen set below win over whatever
    // the callback puts in those fields.
    if (routes) routes(options);
    options.focusMemory = std::move(memory);
    options.isSecureEventInputEnabled = [secureInput] { return secureInput; };
    options.primaryScreen = [] { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
    inserter = std::make_unique<VoiceTextInserter>(tree, paste, options);
  }
  VoiceInsertTarget prepare() {
    runtime::Continuation<VoiceInsertTarget> done;
    inserter->prepare([done](VoiceInsertTarget target) { done.resume(std::move(target)); });
    return *done.wait();
  }
  VoiceInsertOutcome insert(const std::string& text, platform::AccessibleElementRef element) {
    runtime::Continuation<VoiceInsertOutcome> done;
    inserter->insert(text, std::move(element), [done](VoiceInsertOutcome outcome) { done.resume(outcome); });
    return *done.wait();
  }

  std::shared_ptr<FakeAccessibilityTree> tree;
  std::shared_ptr<ClipboardStandIn> paste = std::make_shared<ClipboardStandIn>();
  std::unique_ptr<VoiceTextInserter> inserter;
};

// Lack of trust is reported ahead of secure input, though both hold in the first check. Secure
// input refuses as secureField only when a field has the focus: with nothing focused, the last
// check gets notTextField and no element.
TEST_F(VoiceTextInserterTest, RefusalsComeInTheirOrder) {
  make(field("text", "ok"), true);
  tree->available = false;
  EXPECT_EQ(prepare().refusal, Refusal::notTrusted);
  tree->available = true;
  EXPECT_EQ(prepare().refusal, Refusal::secureField);  // secure input on, a field focused
  make(field("password text", "ok"));
  EXPECT_EQ(prepare().refusal, Refusal::secureField);
  make(field("text", "ok", R"(, "name": "验证码")"));
  EXPECT_EQ(prepare().refusal, Refusal::secureField);
  make(field("frame", "ok", R"(, "fail": ["selection"])"));
  EXPECT_EQ(prepare().refusal, Refusal::notTextField);
  make(field("text", "ok"), true);
  tree->focus(std::nullopt);
  const VoiceInsertTarget nothing = prepare();
  EXPECT_EQ(nothing.refusal, Refusal::notTextField);
  EXPECT_EQ(nothing.element, nullptr);
}

TEST_F(VoiceTextInserterTest, AFieldWithoutASelectionIsTakenWhenItsValueIsSettable) {
  platform::ScopedLogCapture log;
  make(field("entry", "ok", R"(, "fail": ["selection"], "settable": true, "subrole": "searchbox")"));
  const VoiceInsertTarget target = prepare();
  ASSERT_FALSE(target.refusal.has_value());
  ASSERT_NE(target.element, nullptr);
  EXPECT_EQ(target.caret, (Rect{40, 800 - 42, 1, 20})) << "the bounds at the start of the text";
  paste->onPaste = [this](const std::string& text) { tree->pasteOver("entry", text); };
  EXPECT_EQ(insert("世界", target.element).kind, Kind::wrote);
  EXPECT_EQ(tree->textOf("entry"), "你好世界");

  make(field("frame", "ok", R"(, "fail": ["selection"], "settable": false)"));
  EXPECT_EQ(prepare().refusal, Refusal::notTextField);
  make(field("frame", "ok", R"(, "fail": ["selection", "settable"], "settable": true)"));
  EXPECT_EQ(prepare().refusal, Refusal::notTextField) << "a failed question counts as no";
  EXPECT_EQ(log.messages("voice"),
            (std::vector<std::string>{
                "target via settable AXValue (no AXSelectedTextRange) role=entry subrole=searchbox",
                "target refused reason=noRangeNoSettableValue role=frame subrole=nil",
                "target refused reason=noRangeNoSettableValue role=frame subrole=nil"}));
}

TEST_F(VoiceTextInserterTest, TheCaretComesFromTheBoundsAtTheSelectionElseTheFrame) {
  make(field("text", "ok"));
  const VoiceInsertTarget target = prepare();
  ASSERT_FALSE(target.refusal.has_value());
  ASSERT_NE(target.element, nullptr);
  // Flipped to a bottom-left origin on the 800-point-high screen.
  EXPECT_EQ(target.caret, (Rect{40, 800 - 42, 1, 20}));
  // A caret bound of zero height is no usable place, so the field's own frame is taken: its bottom
  // edge is 20 + 24 = 44 from the top, which gives y = 800 - 44 = 756.
  std::string flat = field("text", "ok");
  flat.replace(flat.find("[40, 22, 1, 20]"), 15, "[40, 22, 1, 0]");
  make(flat);
  EXPECT_EQ(prepare().caret, (Rect{10, 800 - 44, 300, 24}));
  // Nothing on screen: accepted without a caret.
  tree->dropBounds("entry");
  const VoiceInsertTarget unplaced = prepare();
  EXPECT_FALSE(unplaced.refusal.has_value());
  EXPECT_EQ(unplaced.caret, std::nullopt);
}

TEST_F(VoiceTextInserterTest, AVisibleAccessibilityWriteIsKeptOtherwiseTheTextIsPasted) {
  make(field("text", "ok"));
  const VoiceInsertTarget target = prepare();
  EXPECT_EQ(insert("世界", target.element), (VoiceInsertOutcome{Kind::wrote, Route::accessibility}));
  EXPECT_EQ(tree->textOf("entry"), "你好世界");
  EXPECT_EQ(paste->pastes, 0);

  // This field leaves its text as it was, so the inserter has to look at the text after writing to
  // know that a paste is still due.
  make(field("text", "ignore"));
  paste->onPaste = [this](const std::string& text) { tree->pasteOver("entry", text); };
  EXPECT_EQ(insert("世界", prepare().element), (VoiceInsertOutcome{Kind::wrote, Route::paste}));
  EXPECT_EQ(tree->textOf("entry"), "你好世界");
  // Read at once, while the pasted text is still held; the old content comes back only after
  // pasteboardHold.
  EXPECT_EQ(paste->clipboard, "世界");
}

// A Wayland window refuses the accessibility write and no X11 key reaches
// it: the engine commits through the focused input context, and only what
// the field is seen to take counts as written.
TEST_F(VoiceTextInserterTest, WhereTheWriteIsRefusedTheInputMethodCommitsAndOnlyAVisibleLandingCounts) {
  struct Case {
    const char* name;
    bool contextServesTheField;
    bool commitLands;
    bool pasteReaches;
    VoiceInsertOutcome expected;
    int pastes;
    const char* text;
  };
  // The second row guards against double insertion: once a context has taken the commit, no paste
  // follows, although one would reach the field. The third row names the paste route but posts no
  // shortcut and leaves the user's clipboard text in place, because pasteReaches said no.
  const Case cases[] = {
      {"committed and landed", true, true, false, {Kind::wrote, Route::inputMethod}, 0, "你好世界"},
      {"committed, never seen", true, false, true, {Kind::refused, Route::inputMethod}, 0, "你好"},
      {"no context serves it, no paste reaches it", false, false, false, {Kind::refused, Route::paste}, 0, "你好"},
      {"an Xwayland window: pasted", false, false, true, {Kind::wrote, Route::paste}, 1, "你好世界"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    paste = std::make_shared<ClipboardStandIn>();
    std::vector<std::int32_t> askedFor;
    make(field("text", "refuse"), false, nullptr, [&](VoiceTextInserter::Options& options) {
      options.routes.commitThroughInputMethod = [&, c](const std::string& text, std::int32_t pid) {
        askedFor.push_back(pid);
        if (c.commitLands) tree->pasteOver("entry", text);
        return c.contextServesTheField;
      };
      options.routes.pasteReaches = [c](std::int32_t) { return c.pasteReaches; };
    });
    paste->onPaste = [this](const std::string& text) { tree->pasteOver("entry", text); };
    EXPECT_EQ(insert("世界", prepare().element), c.expected);
    EXPECT_EQ(askedFor, std::vector<std::int32_t>{42});
    EXPECT_EQ(paste->pastes, c.pastes);
    EXPECT_EQ(tree->textOf("entry"), c.text);
    // After a real paste the clipboard still holds the dictated text for a while, so its old
    // content can be expected only where nothing was pasted.
    if (c.pastes == 0) {
      EXPECT_EQ(paste->clipboard, "用户的剪贴板");
    }
  }
}

TEST_F(VoiceTextInserterTest, AFieldThatLostTheFocusIsLeftAloneWithTheClipboard) {
  make(field("text", "ok"));
  const VoiceInsertTarget target = prepare();
  tree->focus("other");
  EXPECT_EQ(insert("世界", target.element).kind, Kind::movedOn);
  EXPECT_EQ(tree->textOf("entry"), "你好");
  EXPECT_EQ(paste->clipboard, "用户的剪贴板");
  // Equal text alone would not do: a set followed by a restore would also end with the old
  // content, but with a count of 2.
  EXPECT_EQ(paste->changes, 0);
}

TEST_F(VoiceTextInserterTest, ThePastedClipboardIsRestoredUnlessTheUserChangedIt) {
  make(field("text", "refuse"));
  EXPECT_EQ(insert("一", prepare().element).via, Route::paste);
  // No onPaste is installed, so nothing lands, yet the clipboard is restored all the same. The
  // wait runs past the hold with 300 ms to spare.
  std::this_thread::sleep_for(VoiceTextInserter::pasteboardHold + 300ms);
  EXPECT_EQ(paste->clipboard, "用户的剪贴板");
  EXPECT_EQ(insert("二", prepare().element).via, Route::paste);
  // A copy by the user changes both the text and the count. Setting, restoring and setting again
  // had brought the count to 3, so 4 tells that the clipboard is no longer the inserter's to
  // restore.
  paste->clipboard = "新复制的";
  ++paste->changes;
  std::this_thread::sleep_for(VoiceTextInserter::pasteboardHold + 300ms);
  EXPECT_EQ(paste->clipboard, "新复制的");
}

TEST_F(VoiceTextInserterTest, WhileTheKeyIsHeldTheFieldFromBeforeItWentDownIsTheTarget) {
  // The dictation key's grab hides the focus for as long as it is held; the
  // field kept from before counts while the focused window is still its
  // application's, and only then.
  for (const std::int32_t windowProcess : {42, 99}) {
    auto memory = std::make_shared<FocusMemory>(nullptr, [windowProcess] { return std::optional(windowProcess); });
    make(field("text", "ok"), false, memory);
    // Has to happen before the focus is dropped, since it stores the element focused now. The
    // application of entry has pid 42, so with a window of process 99 the remembered field does
    // not count.
    memory->remember(tree->focusedElement());
    tree->focus(std::nullopt);
    const VoiceInsertTarget target = prepare();
    if (windowProcess == 42) {
      ASSERT_FALSE(target.refusal);
      EXPECT_EQ(target.element->identity(), "entry");
      EXPECT_EQ(target.caret, (Rect{40, 800 - 42, 1, 20}));
    } else {
      EXPECT_EQ(target.refusal, Refusal::notTextField);
    }
  }
}

}  // namespace
}  // namespace brevanto
