#include "tests/core/context/JsonTree.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace brevanto::fixtures {

struct JsonTreeNode::State {
  struct Record {
    std::optional<std::string> id;
    std::optional<std::string> role;
    std::optional<std::string> text;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
    std::int64_t textReads = 0;
  };
  std::vector<Record> records;  // document order, the root first
  std::int64_t roleReads = 0;
  std::function<void()> roleHook;
};

namespace {

using State = JsonTreeNode::State;

std::optional<std::string> optionalText(const nlohmann::json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw JsonTree::LoadError(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}

// Iterative, so that a deeply nested fixture cannot overflow the stack.
void build(State& state, const nlohmann::json& root) {
  struct Pending {
    const nlohmann::json* json;
    std::optional<std::size_t> parent;
  };
  std::vector<Pending> pending{{&root, std::nullopt}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    const nlohmann::json& node = *next.json;
    if (!node.is_object()) throw JsonTree::LoadError("a node must be an object");
    const std::size_t index = state.records.size();
    state.records.push_back({optionalText(node, "id"),
                             optionalText(node, "role"),
                             optionalText(node, "text"),
                             next.parent,
                             {},
                             0});
    if (next.parent) state.records[*next.parent].children.push_back(index);
    const auto children = node.find("children");
    if (children == node.end()) continue;
    if (!children->is_array()) throw JsonTree::LoadError("\"children\" must be an array");
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      pending.push_back({&*it, index});
    }
  }
}

}  // namespace

std::optional<std::string> JsonTreeNode::role() const {
  ++state_->roleReads;
  if (state_->roleHook) state_->roleHook();
  return state_->records[index_].role;
}

std::optional<JsonTreeNode> JsonTreeNode::parent() const {
  const std::optional<std::size_t> parent = state_->records[index_].parent;
  if (!parent) return std::nullopt;
  return JsonTreeNode(state_, *parent);
}

std::vector<JsonTreeNode> JsonTreeNode::children() const {
  std::vector<JsonTreeNode> out;
  for (std::size_t child : state_->records[index_].children) out.push_back({state_, child});
  return out;
}

std::optional<std::string> JsonTreeNode::readableText() const {
  ++state_->records[index_].textReads;
  return state_->records[index_].text;
}

bool JsonTreeNode::isSameNode(const JsonTreeNode& other) const {
  if (state_ != other.state_) return false;
  if (index_ == other.index_) return true;
  const auto& mine = state_->records[index_].id;
  return mine && mine == state_->records[other.index_].id;
}

JsonTree JsonTree::parse(std::string_view json) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::parse_error& error) {
    throw LoadError(error.what());
  }
  return fromJson(root);
}

JsonTree JsonTree::fromJson(const nlohmann::json& root) {
  auto state = std::make_shared<State>();
  build(*state, root);
  return JsonTree(std::move(state));
}

JsonTree JsonTree::load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

JsonTreeNode JsonTree::root() const { return JsonTreeNode(state_, 0); }

JsonTreeNode JsonTree::node(std::string_view id) const {
  for (std::size_t i = 0; i < state_->records.size(); ++i) {
    if (state_->records[i].id == id) return JsonTreeNode(state_, i);
  }
  throw LoadError("no node with id " + std::string(id));
}

std::size_t JsonTree::nodeCount() const { return state_->records.size(); }

std::int64_t JsonTree::textReads(std::string_view id) const {
  std::int64_t reads = 0;
  for (const auto& record : state_->records) {
    if (record.id == id) reads += record.textReads;
  }
  return reads;
}

std::int64_t JsonTree::roleReads() const { return state_->roleReads; }

void JsonTree::onRoleRead(std::function<void()> hook) const { state_->roleHook = std::move(hook); }

}  // namespace brevanto::fixtures
