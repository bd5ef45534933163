#pragma once

// Accessibility-like trees from JSON, for the window walk's tests. A node is
// {"id": text, "role": text, "text": text, "children": [nodes]}, every key
// optional. Nodes that share an "id" stand for the same element (a host may
// list one element twice); a node without an id is only itself. The tree
// counts how often each node's text is read and can run a hook whenever a
// role is read, so that a test can move a clock as nodes are examined.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::fixtures {

class JsonTree;

class JsonTreeNode {
 public:
  std::optional<std::string> role() const;
  std::optional<JsonTreeNode> parent() const;
  std::vector<JsonTreeNode> children() const;
  std::optional<std::string> readableText() const;
  bool isSameNode(const JsonTreeNode& other) const;

 private:
  friend class JsonTree;

 public:
  struct State;  // shared by every node of one tree

 private:
  JsonTreeNode(std::shared_ptr<State> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}

  std::shared_ptr<State> state_;
  std::size_t index_ = 0;
};

class JsonTree {
 public:
  // A malformed document or a node of the wrong shape.
  struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  static JsonTree parse(std::string_view json);
  static JsonTree fromJson(const nlohmann::json& root);
  static JsonTree load(const std::filesystem::path& path);

  JsonTreeNode root() const;
  // The first node in document order with this id; throws LoadError if none.
  JsonTreeNode node(std::string_view id) const;
  std::size_t nodeCount() const;

  // How often the texts of the nodes with this id were read, in all.
  std::int64_t textReads(std::string_view id) const;
  // Role reads of any node.
  std::int64_t roleReads() const;
  void onRoleRead(std::function<void()> hook) const;

 private:
  explicit JsonTree(std::shared_ptr<JsonTreeNode::State> state) : state_(std::move(state)) {}
  std::shared_ptr<JsonTreeNode::State> state_;
};

}  // namespace brevanto::fixtures
