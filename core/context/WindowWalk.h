#pragma once

// Gathers readable text around the focused element of a window: climbs from
// the focused node through its ancestors and, at each level, reads the
// sibling subtrees from the last to the first, so that when a limit cuts a
// level short the text nearest the end of the container is what was read.
// Secure fields are never read; controls are not entered. Bounded by a node
// cap, branching limits, a per-level character ceiling and a deadline.

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context/WindowContextComposer.h"
#include "core/context/WindowTreeNode.h"
#include "platform/runtime/Clock.h"

namespace brevanto::WindowWalk {

struct Limits {
  std::int64_t nodeCap = 0;           // nodes examined below the ancestors, whole walk
  std::int64_t branchingAscent = 0;   // ancestors with more than one child climbed through
  std::int64_t branchingDescent = 0;  // deepest branching depth below each sibling
  std::int64_t rawAscent = 0;         // ancestors climbed in all
  std::int64_t targetChars = 0;       // characters wanted in total

  constexpr Limits() = default;
  constexpr Limits(std::int64_t nodeCap_, std::int64_t branchingAscent_,
                   std::int64_t branchingDescent_, std::int64_t rawAscent_,
                   std::int64_t targetChars_)
      : nodeCap(nodeCap_),
        branchingAscent(branchingAscent_),
        branchingDescent(branchingDescent_),
        rawAscent(rawAscent_),
        targetChars(targetChars_) {}

  // A level stops gathering once it holds three times the target (its last
  // chunk may go beyond).
  constexpr std::int64_t enoughChars() const {
    constexpr std::int64_t most = INT64_MAX / 3;
    constexpr std::int64_t least = INT64_MIN / 3;
    return 3 * std::clamp(targetChars, least, most);
  }

  // The focus resolver's limits for a window budget: 400 nodes, 6 branching
  // levels up and down, 32 ancestors, the budget as the target.
  static constexpr Limits forBudget(std::int64_t budget) { return {400, 6, 6, 32, budget}; }

  friend constexpr bool operator==(const Limits&, const Limits&) = default;
};

inline constexpr std::array<std::string_view, 5> textRoles = {
    "AXStaticText", "AXTextArea", "AXTextField", "AXCell", "AXRow"};
inline constexpr std::array<std::string_view, 1> secureRoles = {"AXSecureTextField"};
inline constexpr std::array<std::string_view, 20> controlRoles = {
    "AXButton",      "AXPopUpButton",      "AXMenuButton", "AXCheckBox",
    "AXRadioButton", "AXMenu",             "AXMenuBar",    "AXMenuItem",
    "AXToolbar",     "AXTabGroup",         "AXImage",      "AXSlider",
    "AXIncrementor", "AXScrollBar",        "AXSplitter",   "AXDisclosureTriangle",
    "AXComboBox",    "AXColorWell",        "AXProgressIndicator", "AXBusyIndicator"};
inline constexpr std::string_view applicationRole = "AXApplication";

// The window text budget of the focus resolver, and how long its walk may
// take.
inline constexpr std::int64_t defaultWindowBudget = 120;
inline constexpr std::chrono::milliseconds walkTimeAllowance{60};

// Roles compare exactly, letter case included.
bool isTextRole(std::string_view role);
bool isSecureRole(std::string_view role);
bool isControlRole(std::string_view role);

// A closure that is true once `clock` reaches `allowance` after this call.
std::function<bool()> deadlineAfter(const runtime::Clock& clock,
                                    runtime::Clock::Duration allowance);

namespace detail {

// Not empty once whitespace and newlines are trimmed.
bool hasReadableText(std::string_view text);
std::int64_t characterCount(std::string_view text);

template <WindowTreeNode Node, typename Deadline>
class Walker {
 public:
  Walker(const Node& focused, const Limits& limits, Deadline& isPastDeadline)
      : focused_(focused),
        limits_(limits),
        isPastDeadline_(isPastDeadline),
        enoughChars_(limits.enoughChars()) {}

  std::vector<std::string> run() {
    std::vector<std::vector<std::string>> groups;  // nearest level first
    Node current = focused_;
    std::int64_t branchingAscents = 0;
    std::int64_t totalChars = 0;
    for (std::int64_t round = 0; round < limits_.rawAscent; ++round) {
      if (branchingAscents >= limits_.branchingAscent || visited_ >= limits_.nodeCap ||
          isPastDeadline_()) {
        break;
      }
      std::optional<Node> parent = current.parent();
      if (!parent) break;
      const std::optional<std::string> parentRole = parent->role();
      if (parentRole && *parentRole == applicationRole) break;
      const std::vector<Node> siblings = parent->children();
      if (siblings.size() > 1) ++branchingAscents;

      Level level;
      for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
        if (it->isSameNode(current)) continue;  // the branch already walked
        descend(*it, level);
        if (levelDone(level)) break;
      }
      // Gathered from the end backwards; back into document order.
      std::reverse(level.chunks.begin(), level.chunks.end());
      totalChars += level.chars;
      groups.push_back(std::move(level.chunks));
      if (totalChars >= limits_.targetChars) break;
      current = std::move(*parent);
    }
    // The farthest level first, the one nearest the focused field last.
    std::vector<std::string> result;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      for (std::string& chunk : *it) result.push_back(std::move(chunk));
    }
    return result;
  }

 private:
  struct Level {
    std::vector<std::string> chunks;
    std::int64_t chars = 0;
  };

  // One container being read, children from the last to the first.
  struct Frame {
    std::vector<Node> children;
    std::size_t remaining;
    std::int64_t childDepth;
  };

  bool levelDone(const Level& level) {
    return visited_ >= limits_.nodeCap || isPastDeadline_() || level.chars >= enoughChars_;
  }

  // Examines one node: reads it as a chunk, skips it, or (returning true)
  // pushes a frame for its children.
  bool enter(const Node& node, std::int64_t depth, Level& level) {
    if (depth > limits_.branchingDescent || levelDone(level)) return false;
    ++visited_;
    const std::optional<std::string> roleText = node.role();
    const std::string_view role = roleText ? std::string_view(*roleText) : std::string_view();
    // Neither the secure field nor anything below it is read.
    if (isSecureRole(role)) return false;
    if (isTextRole(role) && !node.isSameNode(focused_)) {
      std::optional<std::string> text = node.readableText();
      if (text && hasReadableText(*text)) {
        level.chars += characterCount(*text);
        level.chunks.push_back(std::move(*text));
        return false;
      }
    }
    if (isControlRole(role)) return false;
    std::vector<Node> children = node.children();
    if (children.empty()) return false;
    const std::int64_t childDepth = children.size() > 1 ? depth + 1 : depth;
    const std::size_t count = children.size();
    stack_.push_back(Frame{std::move(children), count, childDepth});
    return true;
  }

  // After a child returns its container checks the limits, and a container
  // that stops returns to its own container in turn.
  void childReturned(const Level& level) {
    while (!stack_.empty() && levelDone(level)) stack_.pop_back();
  }

  // Depth-first over an explicit stack, so that a deep chain of single
  // children cannot exhaust the call stack.
  void descend(const Node& root, Level& level) {
    stack_.clear();
    if (!enter(root, 0, level)) return;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.remaining == 0) {
        stack_.pop_back();
        childReturned(level);
        continue;
      }
      --frame.remaining;
      const Node child = frame.children[frame.remaining];
      const std::int64_t depth = frame.childDepth;
      if (!enter(child, depth, level)) childReturned(level);
    }
  }

  const Node& focused_;
  const Limits& limits_;
  Deadline& isPastDeadline_;
  const std::int64_t enoughChars_;
  std::int64_t visited_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace detail

// The readable texts around `focused`, the farthest level climbed first and
// the level nearest the focused field last, each level in document order.
// `isPastDeadline` is polled before each ascent, at the start of every
// descent step and after every child.
template <WindowTreeNode Node, typename Deadline>
  requires std::predicate<Deadline&>
std::vector<std::string> surroundingChunks(const Node& focused, const Limits& limits,
                                           Deadline&& isPastDeadline) {
  return detail::Walker<Node, std::remove_reference_t<Deadline>>(focused, limits, isPastDeadline)
      .run();
}

// The focus resolver's window text for a `RichContext`: empty when the
// budget is not positive or the text before the caret already fills it;
// otherwise the walk with the budget's limits and 60 ms on `clock`,
// composed into the budget.
template <WindowTreeNode Node>
std::string surroundingText(const Node& focused, std::string_view beforeCaret,
                            std::int64_t budget, const runtime::Clock& clock) {
  if (budget <= 0 || detail::characterCount(beforeCaret) >= budget) return {};
  const std::function<bool()> isPastDeadline = deadlineAfter(clock, walkTimeAllowance);
  const std::vector<std::string> chunks =
      surroundingChunks(focused, Limits::forBudget(budget), isPastDeadline);
  return WindowContextComposer::compose(chunks, budget);
}

}  // namespace brevanto::WindowWalk
