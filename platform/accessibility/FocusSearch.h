#pragma once

// The walk that finds the focused element below one window, shared by the
// AT-SPI desktop and the test trees. A branch that is off screen is not
// looked into (every node is a round trip to its application), and neither
// is one that manages its descendants (a list of thousands of rows).
//
// "On screen" is SHOWING where the application reports it. GTK 4 (Debian
// 12's 4.8) reports SHOWING on its windows only, never on the widgets
// inside them, so trusting it there leaves every GTK 4 field unfound. An
// application that reports SHOWING on no child of a showing window, while
// some child is VISIBLE, does not report it below its windows; there
// VISIBLE stands in (GTK 4 clears it on a hidden widget).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brevanto::platform {

struct FocusSearchStates {
  bool focused = false;
  bool showing = false;
  bool visible = false;
  bool managesDescendants = false;
};

// Whether the children of `children` tell that their application reports
// SHOWING below its windows.
inline bool reportsShowingBelowWindows(const std::vector<FocusSearchStates>& children) {
  bool anyVisible = false;
  for (const FocusSearchStates& child : children) {
    if (child.showing) return true;
    anyVisible = anyVisible || child.visible;
  }
  return !anyVisible;
}

inline bool worthLookingInto(const FocusSearchStates& states, bool showingReported) {
  if (states.managesDescendants) return false;
  return states.showing || (!showingReported && states.visible);
}

// Depth first from `window`, at most `budget` nodes (decremented as they
// are looked at). `statesOf(node)` gives std::optional<FocusSearchStates>
// (absent: the node cannot be read and is skipped); `childrenOf(node)`
// gives the node's children in order.
template <class Node, class StatesOf, class ChildrenOf>
std::optional<Node> findFocusedBelow(const Node& window, std::int64_t& budget, StatesOf&& statesOf,
                                     ChildrenOf&& childrenOf) {
  const std::optional<FocusSearchStates> windowStates = statesOf(window);
  if (!windowStates || budget-- <= 0) return std::nullopt;
  if (windowStates->focused) return window;
  if (!windowStates->showing || windowStates->managesDescendants) return std::nullopt;

  struct Entry {
    Node node;
    FocusSearchStates states;
  };
  std::vector<Entry> stack;
  // Pushes the readable children of a node, the first on top.
  const auto pushChildren = [&](const Node& node) {
    std::vector<Entry> read;
    for (Node& child : childrenOf(node)) {
      std::optional<FocusSearchStates> states = statesOf(child);
      if (states) read.push_back(Entry{std::move(child), *states});
    }
    std::vector<FocusSearchStates> states;
    states.reserve(read.size());
    for (const Entry& entry : read) states.push_back(entry.states);
    for (auto it = read.rbegin(); it != read.rend(); ++it) stack.push_back(std::move(*it));
    return states;
  };
  const bool showingReported = reportsShowingBelowWindows(pushChildren(window));
  while (!stack.empty() && budget-- > 0) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (entry.states.focused) return std::move(entry.node);
    if (worthLookingInto(entry.states, showingReported)) pushChildren(entry.node);
  }
  return std::nullopt;
}

}  // namespace brevanto::platform
