#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/context/WindowContextComposer.h"
#include "core/context/WindowTreeNode.h"
#include "core/context/WindowWalk.h"
#include "platform/Text.h"
#include "platform/runtime/Clock.h"
#include "tests/core/context/JsonTree.h"

namespace brevanto {
namespace {

using fixtures::JsonTree;
using fixtures::JsonTreeNode;
using nlohmann::json;
using Chunks = std::vector<std::string>;
using namespace std::chrono_literals;

static_assert(WindowTreeNode<JsonTreeNode>);

JsonTree fixture(const char* name) {
  return JsonTree::load(std::filesystem::path(BREVANTO_TESTS_SOURCE_DIR) / "core" / "context" / "fixtures" / name);
}

json text(const std::string& value, const char* role = "AXStaticText") {
  return {{"role", role}, {"text", value}};
}
json group(std::vector<json> children) {
  return {{"role", "AXGroup"}, {"children", std::move(children)}};
}
json focus() { return {{"id", "focus"}, {"role", "AXTextArea"}, {"text", "正在输入"}}; }

// `count` characters, none of them a symbol.
std::string prose(int count, const char* character = "字") {
  std::string out;
  for (int i = 0; i < count; ++i) out += character;
  return out;
}

const auto kNever = [] { return false; };
constexpr WindowWalk::Limits kRoomy(400, 6, 6, 32, 1000);

Chunks walk(const JsonTree& tree, const WindowWalk::Limits& limits) {
  return WindowWalk::surroundingChunks(tree.node("focus"), limits, kNever);
}

TEST(WindowWalkTest, ReadsOutwardSkippingSecureFieldsAndControls) {
  const JsonTree tree = fixture("chat_window.json");
  // The nearest level (the compose group) comes last, each level in
  // document order; the blank label is read through to its child.
  EXPECT_EQ(walk(tree, WindowWalk::Limits(400, 6, 6, 32, 120)),
            (Chunks{"明天下午三点开会吗？", "对，在二楼会议室。", "收件人：小王", "按回车发送"}));
  EXPECT_EQ(tree.textReads("password"), 0);
  EXPECT_EQ(tree.textReads("password-echo"), 0);
  EXPECT_EQ(tree.textReads("attach-label"), 0);
  EXPECT_EQ(tree.textReads("focus"), 0);
}

TEST(WindowWalkTest, TheFocusedFieldIsNeverAChunkEvenWhenListedAgain) {
  // The focused element shows up a second time deeper in its parent; it
  // counts as a container there, so only its child is read.
  const JsonTree tree = fixture("focus_listed_twice.json");
  EXPECT_EQ(walk(tree, kRoomy), (Chunks{"占位提示"}));
}

TEST(WindowWalkTest, ATextNodeWithTextHidesItsChildren) {
  json outer = text("外层说明");
  outer["children"] = std::vector<json>{text("内层说明")};
  const JsonTree tree = JsonTree::fromJson(group({outer, focus()}));
  EXPECT_EQ(walk(tree, kRoomy), (Chunks{"外层说明"}));
}

TEST(WindowWalkTest, NothingAroundGivesNoChunks) {
  const JsonTree nested = JsonTree::fromJson(group({text("旁边的字"), focus()}));
  WindowWalk::Limits noAscent = kRoomy;
  noAscent.rawAscent = 0;
  EXPECT_TRUE(walk(nested, noAscent).empty());
  EXPECT_EQ(nested.roleReads(), 0);

  const JsonTree alone = JsonTree::fromJson(focus());
  EXPECT_TRUE(walk(alone, kRoomy).empty());

  const JsonTree inApp = JsonTree::fromJson(
      {{"role", "AXApplication"}, {"children", std::vector<json>{text("菜单"), focus()}}});
  EXPECT_TRUE(walk(inApp, kRoomy).empty());
}

TEST(WindowWalkTest, NodeCapKeepsTheTextNearestTheEnd) {
  std::vector<json> siblings;
  for (int i = 0; i < 10; ++i) siblings.push_back(text("第" + std::to_string(i) + "段"));
  siblings.push_back(focus());
  // The cap is spent in the first level, so the outer text is never reached.
  const JsonTree tree = JsonTree::fromJson(group({text("更远处的文字"), group(siblings)}));
  WindowWalk::Limits limits = kRoomy;
  limits.nodeCap = 3;
  EXPECT_EQ(walk(tree, limits), (Chunks{"第7段", "第8段", "第9段"}));
}

TEST(WindowWalkTest, BranchingDescentCountsOnlyNodesWithSeveralChildren) {
  const json nested = group({text("一层"), group({text("二层"), group({text("三层")})})});
  const json chain = group({group({group({text("单链末端")})})});
  const JsonTree tree = JsonTree::fromJson(group({focus(), nested, chain}));
  const struct {
    std::int64_t branchingDescent;
    Chunks expected;
  } cases[] = {
      {0, {"单链末端"}},
      {1, {"一层", "单链末端"}},
      {2, {"一层", "二层", "三层", "单链末端"}},
  };
  for (const auto& c : cases) {
    WindowWalk::Limits limits = kRoomy;
    limits.branchingDescent = c.branchingDescent;
    EXPECT_EQ(walk(tree, limits), c.expected) << c.branchingDescent;
  }
}

TEST(WindowWalkTest, AscentStopsAtTheBranchingAndRawLimits) {
  // a3 > a2 > (single-child wrapper) > a1 > focus; each ai also holds ti.
  const json a1 = group({text("第一层"), focus()});
  const json a2 = group({text("第二层"), group({a1})});
  const JsonTree tree = JsonTree::fromJson(group({text("第三层"), a2}));
  const struct {
    std::int64_t branchingAscent;
    std::int64_t rawAscent;
    Chunks expected;
  } cases[] = {
      {1, 32, {"第一层"}},
      {2, 32, {"第二层", "第一层"}},  // the wrapper does not count
      {3, 32, {"第三层", "第二层", "第一层"}},
      {6, 2, {"第一层"}},  // the wrapper takes a climb of its own
      {6, 3, {"第二层", "第一层"}},
  };
  for (const auto& c : cases) {
    WindowWalk::Limits limits = kRoomy;
    limits.branchingAscent = c.branchingAscent;
    limits.rawAscent = c.rawAscent;
    EXPECT_EQ(walk(tree, limits), c.expected) << c.branchingAscent << " " << c.rawAscent;
  }
}

TEST(WindowWalkTest, TargetCharsEndTheWalkAndCapEachLevel) {
  const WindowWalk::Limits limits(400, 6, 6, 32, 120);
  for (const int nearChars : {150, 60}) {
    const JsonTree tree = JsonTree::fromJson(
        group({text(prose(60, "远")), group({text(prose(nearChars)), focus()})}));
    const Chunks expected =
        nearChars >= 120 ? Chunks{prose(nearChars)} : Chunks{prose(60, "远"), prose(nearChars)};
    EXPECT_EQ(walk(tree, limits), expected) << nearChars;
  }

  // A level stops once it holds three times the target; the last chunk may
  // go beyond.
  std::vector<json> siblings;
  for (const char* c : {"甲", "乙", "丙", "丁", "戊"}) siblings.push_back(text(prose(50, c)));
  siblings.push_back(focus());
  const JsonTree wide = JsonTree::fromJson(group(siblings));
  EXPECT_EQ(walk(wide, WindowWalk::Limits(400, 6, 6, 32, 40)),
            (Chunks{prose(50, "丙"), prose(50, "丁"), prose(50, "戊")}));
}

TEST(WindowWalkTest, DeadlineOnTheClockStopsTheWalk) {
  std::vector<json> siblings;
  for (int i = 0; i < 10; ++i) siblings.push_back(text("第" + std::to_string(i) + "段"));
  siblings.push_back(focus());
  const JsonTree tree = JsonTree::fromJson(group({text("更远处的文字"), group(siblings)}));

  runtime::ManualClock clock;
  // Each role read (the parent's, then each sibling's) takes 10 ms; after
  // the third sibling 40 ms have passed, beyond the 35 ms allowed.
  tree.onRoleRead([&clock] { clock.advance(10ms); });
  const auto deadline = WindowWalk::deadlineAfter(clock, 35ms);
  EXPECT_EQ(WindowWalk::surroundingChunks(tree.node("focus"), kRoomy, deadline),
            (Chunks{"第7段", "第8段", "第9段"}));

  // Time already up: no node is examined.
  const std::int64_t readsBefore = tree.roleReads();
  EXPECT_TRUE(WindowWalk::surroundingChunks(tree.node("focus"), kRoomy,
                                            WindowWalk::deadlineAfter(clock, 0ms))
                  .empty());
  EXPECT_EQ(tree.roleReads(), readsBefore);
}

TEST(WindowWalkTest, SurroundingTextFollowsTheWindowBudget) {
  const JsonTree tree = fixture("chat_window.json");
  runtime::ManualClock clock;
  const JsonTreeNode focused = tree.node("focus");
  EXPECT_EQ(WindowWalk::surroundingText(focused, "", 20, clock),
            "在二楼会议室。 收件人：小王 按回车发送");
  EXPECT_EQ(WindowWalk::surroundingText(focused, "", 0, clock), "");

  // Text before the caret that already fills the budget: the tree is not read.
  const std::int64_t readsBefore = tree.roleReads();
  EXPECT_EQ(
      WindowWalk::surroundingText(focused, prose(120), WindowWalk::defaultWindowBudget, clock), "");
  EXPECT_EQ(tree.roleReads(), readsBefore);
  EXPECT_EQ(
      WindowWalk::surroundingText(focused, prose(119), WindowWalk::defaultWindowBudget, clock),
      "明天下午三点开会吗？ 对，在二楼会议室。 收件人：小王 按回车发送");
}

TEST(WindowContextComposerTest, CleansAndDeduplicatesChunks) {
  using WindowContextComposer::compose;
  EXPECT_EQ(compose(Chunks{"好的"}, 0), "");
  EXPECT_EQ(compose(Chunks{}, 100), "");
  EXPECT_EQ(compose(Chunks{" 好 \n", "\t"}, 100), "");  // one character left: dropped
  EXPECT_EQ(compose(Chunks{"  see \n\t you\u3000 soon\r\n"}, 100), "see you soon");
  EXPECT_EQ(compose(Chunks{"ab", "ab", "cd", "ab"}, 100), "ab cd ab");
  EXPECT_EQ(compose(Chunks{"if (a[i] == b) { return \"x\"; }", "正文"}, 100), "正文");

  // Cut to its last 120 characters before the repeat test.
  std::string long200;
  for (int i = 0; i < 200; ++i) long200 += (i % 3 == 0) ? "天" : (i % 3 == 1) ? "地" : "人";
  const std::string last120 = compose(Chunks{long200}, 1000);
  EXPECT_EQ(platform::graphemeCount(last120), 120u);
  EXPECT_EQ(long200.substr(long200.size() - last120.size()), last120);
  EXPECT_EQ(compose(Chunks{long200, last120}, 1000), last120);
}

TEST(WindowContextComposerTest, FillsTheBudgetFromTheEnd) {
  using WindowContextComposer::compose;
  const Chunks chunks{"abcdef", "ghijklmn"};
  const struct {
    std::int64_t budget;
    std::string expected;
  } cases[] = {
      {10, "ghijklmn"},  // 2 left, 1 after the space: too little to cut
      {12, "ghijklmn"},  // 4 left, 3 after the space
      {13, "cdef ghijklmn"},
      {15, "abcdef ghijklmn"},
      {20, "abcdef ghijklmn"},
      {5, "jklmn"},  // nothing selected yet: no space to pay for
      {3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compose(chunks, c.budget), c.expected) << c.budget;
  // Characters, not bytes or scalars.
  EXPECT_EQ(compose(Chunks{"👍🏽好的呀", "收到了"}, 8), "👍🏽好的呀 收到了");
}

TEST(WindowContextComposerTest, ProseTestCountsSymbolScalars) {
  using WindowContextComposer::isProse;
  EXPECT_TRUE(isProse("{}[]()<>\"'`/\\|="));                // 15 symbols: too short to judge
  EXPECT_FALSE(isProse("abcdefghijklmnopq{}["));            // 3 of 20
  EXPECT_TRUE(isProse("abcdefghijklmnopqr{}"));             // 2 of 20
  EXPECT_FALSE(isProse("a b c d e f g h i j k l m n {}"));  // spaces are not counted
  EXPECT_FALSE(isProse("a\nb\nc\nd\ne\nf\ng\nh{}"));        // line breaks are
  EXPECT_FALSE(isProse("$#@+*_~^$#@+*_~^"));
}

}  // namespace
}  // namespace brevanto
