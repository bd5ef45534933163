#pragma once

// What the window walk needs of an accessibility-like tree. The front end
// implements it with a value wrapping one accessibility element; tests use
// trees loaded from fixtures.

#include <concepts>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

template <typename Node>
concept WindowTreeNode = std::copyable<Node> && requires(const Node& node, const Node& other) {
  // The accessibility role, for example "AXStaticText".
  { node.role() } -> std::convertible_to<std::optional<std::string>>;
  // Absent at the root.
  { node.parent() } -> std::convertible_to<std::optional<Node>>;
  // In document order.
  { node.children() } -> std::convertible_to<std::vector<Node>>;
  // The text a reader would see in the node.
  { node.readableText() } -> std::convertible_to<std::optional<std::string>>;
  // Identity of the underlying element.
  { node.isSameNode(other) } -> std::convertible_to<bool>;
};

}  // namespace brevanto
