// The window walk the focus resolver runs on every caret move, over a
// 400-node chat window: a toolbar, a sidebar of conversations, a message
// list and the compose area holding the focused field.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context/WindowContextComposer.h"
#include "core/context/WindowTreeNode.h"
#include "core/context/WindowWalk.h"
#include "platform/runtime/Clock.h"

namespace brevanto {
namespace {

struct Tree {
  struct Record {
    std::string role;
    std::optional<std::string> text;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
  };
  std::vector<Record> records;
  std::size_t focus = 0;
  mutable std::int64_t roleReads = 0;

  std::size_t add(std::optional<std::size_t> parent, std::string role,
                  std::optional<std::string> text = std::nullopt) {
    records.push_back({std::move(role), std::move(text), parent, {}});
    const std::size_t index = records.size() - 1;
    if (parent) records[*parent].children.push_back(index);
    return index;
  }
};

class Node {
 public:
  Node(const Tree* tree, std::size_t index) : tree_(tree), index_(index) {}
  std::optional<std::string> role() const {
    ++tree_->roleReads;
    return record().role;
  }
  std::optional<Node> parent() const {
    if (!record().parent) return std::nullopt;
    return Node(tree_, *record().parent);
  }
  std::vector<Node> children() const {
    std::vector<Node> out;
    out.reserve(record().children.size());
    for (std::size_t child : record().children) out.emplace_back(tree_, child);
    return out;
  }
  std::optional<std::string> readableText() const { return record().text; }
  bool isSameNode(const Node& other) const { return index_ == other.index_; }

 private:
  const Tree::Record& record() const { return tree_->records[index_]; }
  const Tree* tree_;
  std::size_t index_;
};
static_assert(WindowTreeNode<Node>);

// `blankMessages` leaves the message texts empty, so that the walk finds
// little and runs into its node cap.
Tree chatWindow(bool blankMessages) {
  Tree tree;
  const std::size_t app = tree.add(std::nullopt, "AXApplication");
  const std::size_t window = tree.add(app, "AXWindow");
  const std::size_t toolbar = tree.add(window, "AXToolbar");
  for (int i = 0; i < 8; ++i) tree.add(toolbar, "AXButton");
  const std::size_t outline = tree.add(tree.add(window, "AXScrollArea"), "AXOutline");
  for (int i = 0; i < 40; ++i) {
    const std::size_t cell = tree.add(tree.add(outline, "AXRow"), "AXCell");
    tree.add(cell, "AXStaticText", "联系人" + std::to_string(i));
  }
  const std::size_t content = tree.add(window, "AXGroup");
  const std::size_t list = tree.add(tree.add(content, "AXScrollArea"), "AXList");
  for (int i = 0; i < 56; ++i) {
    const std::size_t message = tree.add(list, "AXGroup");
    tree.add(message, "AXStaticText", blankMessages ? " " : "小王");
    tree.add(message, "AXImage");
    tree.add(message, "AXStaticText",
             blankMessages ? "" : "第" + std::to_string(i) + "条消息：明天下午三点在二楼开会");
  }
  const std::size_t compose = tree.add(content, "AXGroup");
  tree.add(compose, "AXButton");
  tree.focus = tree.add(compose, "AXTextArea", "好的");
  tree.add(compose, "AXSecureTextField", "hunter2");
  while (tree.records.size() < 400) tree.add(compose, "AXStaticText", "提示");
  return tree;
}

void BM_WindowWalk(benchmark::State& state) {
  const bool blank = state.range(0) == 1;
  const Tree tree = chatWindow(blank);
  const Node focused(&tree, tree.focus);
  const WindowWalk::Limits limits = WindowWalk::Limits::forBudget(WindowWalk::defaultWindowBudget);
  std::size_t chunks = 0;
  tree.roleReads = 0;
  benchmark::DoNotOptimize(WindowWalk::surroundingChunks(focused, limits, [] { return false; }));
  const std::int64_t examined = tree.roleReads;
  for (auto _ : state) {
    const auto isPastDeadline =
        WindowWalk::deadlineAfter(runtime::SteadyClock::shared(), WindowWalk::walkTimeAllowance);
    const std::vector<std::string> result =
        WindowWalk::surroundingChunks(focused, limits, isPastDeadline);
    chunks = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["nodes"] = static_cast<double>(tree.records.size());
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["roleReads"] = static_cast<double>(examined);
  state.SetLabel(blank ? "blank messages" : "messages");
}
BENCHMARK(BM_WindowWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_WindowContext(benchmark::State& state) {
  const Tree tree = chatWindow(false);
  const Node focused(&tree, tree.focus);
  for (auto _ : state) {
    benchmark::DoNotOptimize(WindowWalk::surroundingText(
        focused, "", WindowWalk::defaultWindowBudget, runtime::SteadyClock::shared()));
  }
}
BENCHMARK(BM_WindowContext)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
