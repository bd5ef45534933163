/*
 * Plays a desktop's accessibility tree from a JSON description, with faults that a test can set
 * per attribute. Elements hold only an id and a reference to the tree, and look their node up at
 * each call, so they see later changes. A query goes through read(), which records it and applies
 * any hang, failure or time-out before a value is given. One mutex guards the nodes and the
 * counters; a hung read waits on the condition variable until release(). Writes may be held back
 * until land() applies them.
 */
#include "tests/support/FakeAccessibility.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/accessibility/AtspiDesktop.h"
#include "platform/accessibility/FocusSearch.h"

namespace brevanto::testing {

struct FakeAccessibilityTree::Node {
  std::string id;
  std::optional<std::string> parent;
  std::vector<std::string> children;
  std::optional<std::int32_t> pid;
  // An attribute missing here reads as nothing, unless read() has its own branch for it.
  std::map<std::string, std::string> strings;  // role, roleDescription, name, description, subrole, settable
  std::optional<std::string> text;
  std::optional<platform::TextRange> selection;
  std::optional<platform::ScreenRect> frame;
  std::optional<platform::ScreenRect> bounds;
  // Overrides the count that is otherwise taken from the text, so the two can be made to disagree.
  std::optional<std::int64_t> count;
  // Attribute names whose reads give nothing. Those in `timeout` do the same and are counted;
  // those in `hang` block first and then still pass through the other two checks.
  std::set<std::string> fail;
  std::set<std::string> timeout;
  std::set<std::string> hang;
  // "refuse" reports failure, "ignore" reports success without a change, "timesOut" holds the text
  // and reports failure, and "late" holds it and reports success. Any other word writes at once.
  std::string write = "refuse";
  // Holds one write: a second one before land() takes the place of the first.
  std::optional<std::string> heldWrite;
  std::set<std::string> states{"showing", "visible"};
};

namespace {

std::optional<platform::ScreenRect> rectFrom(const nlohmann::json& value) {
  // A wrong shape counts as no rectangle, but an entry that is not a number throws, which the
  // tree's constructor reports as a bad description.
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  return platform::ScreenRect{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                              value[3].get<double>()};
}

// The tree must outlive its elements, which keep a plain reference to it. Each request for a
// parent or child makes a new object, so elements are to be compared by identity(), not by
// pointer.
class FakeElement final : public platform::AccessibleElement {
 public:
  FakeElement(FakeAccessibilityTree& tree, std::string id) : tree_(tree), id_(std::move(id)) {}

  std::string identity() override { return id_; }
  std::optional<std::int32_t> processId() override {
    // read() takes the mutex itself, so it has to return before the lock below is taken. The same
    // order holds in the other methods that lock.
    if (!tree_.read(id_, "pid")) return std::nullopt;
    std::lock_guard lock(tree_.mutex());
    // The nearest pid going upwards counts: a field without one, inside an application with pid
    // 42, answers 42.
    for (FakeAccessibilityTree::Node* n = tree_.node(id_); n != nullptr;
         n = n->parent ? tree_.node(*n->parent) : nullptr) {
      if (n->pid) return n->pid;
    }
    return std::nullopt;
  }
  std::optional<std::string> role() override { return tree_.read(id_, "role"); }
  std::optional<std::string> roleDescription() override { return tree_.read(id_, "roleDescription"); }
  std::optional<std::string> name() override { return tree_.read(id_, "name"); }
  std::optional<std::string> description() override { return tree_.read(id_, "description"); }
  std::optional<std::string> subrole() override { return tree_.read(id_, "subrole"); }
  std::optional<bool> isValueSettable() override {
    const std::optional<std::string> settable = tree_.read(id_, "settable");
    if (!settable) return std::nullopt;
    return *settable == "true";
  }
  std::optional<std::string> text() override { return tree_.read(id_, "text"); }
  std::optional<std::int64_t> characterCount() override {
    const std::optional<std::string> count = tree_.read(id_, "count");
    if (!count) return std::nullopt;
    return std::stoll(*count);
  }
  std::optional<std::string> textInRange(platform::TextRange range) override {
    if (!tree_.read(id_, "range")) return std::nullopt;
    // Fetched past read(), so the log shows "range" alone and a fault set on "text" does not touch
    // this call.
    const std::optional<std::string> whole = textUnrecorded();
    if (!whole) return std::nullopt;
    return platform::Utf16::slice(*whole, range.location, range.length);
  }
  std::optional<platform::TextRange> selectedRange() override {
    // The value that read() gives here is only a sign to go on; the selection itself may still be
    // missing.
    if (!tree_.read(id_, "selection")) return std::nullopt;
    std::lock_guard lock(tree_.mutex());
    return tree_.node(id_)->selection;
  }
  std::optional<std::string> selectedText() override {
    if (!tree_.read(id_, "selectedText")) return std::nullopt;
    std::lock_guard lock(tree_.mutex());
    FakeAccessibilityTree::Node* n = tree_.node(id_);
    if (!n->text || !n->selection) return std::nullopt;
    return platform::Utf16::slice(*n->text, n->selection->location, n->selection->length);
  }
  bool setSelectedText(std::string_view replacement) override {
    if (!tree_.read(id_, "setSelectedText")) return false;
    std::lock_guard lock(tree_.mutex());
    FakeAccessibilityTree::Node* n = tree_.node(id_);
    // Without a text or a selection there is nothing to replace, whatever the write mode is.
    if (n->write == "refuse" || !n->text || !n->selection) return false;
    if (n->write == "ignore") return true;
    if (n->write == "timesOut") {
      n->heldWrite = std::string(replacement);
      // The caller hears of a failure, yet the text still changes once land() is called.
      return false;
    }
    if (n->write == "late") {
      n->heldWrite = std::string(replacement);
      return true;
    }
    replace(*n, replacement);
    return true;
  }
  std::optional<bool> isFocused() override {
    if (!tree_.read(id_, "focused")) return std::nullopt;
    // focusedId() locks by itself, so no lock may be held here.
    return tree_.focusedId() == std::optional<std::string>(id_);
  }
  std::optional<platform::ScreenRect> frame() override {
    if (!tree_.read(id_, "frame")) return std::nullopt;
    std::lock_guard lock(tree_.mutex());
    return tree_.node(id_)->frame;
  }
  std::optional<platform::ScreenRect> boundsForRange(platform::TextRange) override {
    if (!tree_.read(id_, "bounds")) return std::nullopt;
    std::lock_guard lock(tree_.mutex());
    return tree_.node(id_)->bounds;
  }
  platform::AccessibleElementRef parent() override {
    const std::optional<std::string> up = tree_.read(id_, "parent");
    if (!up) return nullptr;
    return std::make_shared<FakeElement>(tree_, *up);
  }
  std::vector<platform::AccessibleElementRef> children() override {
    std::vector<platform::AccessibleElementRef> out;
    // A failed read and a node without children look the same to the caller.
    if (!tree_.read(id_, "children")) return out;
    std::lock_guard lock(tree_.mutex());
    for (const std::string& child : tree_.node(id_)->children) {
      out.push_back(std::make_shared<FakeElement>(tree_, child));
    }
    return out;
  }

  // Replaces the selection with `text`, the caret after it.
  static void replace(FakeAccessibilityTree::Node& n, std::string_view text) {
    // The caller holds the mutex and has checked that both text and selection are set. `whole`
    // refers to the text being replaced, so it must not be used after the assignment below.
    const std::string& whole = *n.text;
    const std::int64_t total = platform::Utf16::length(whole);
    // setSelection() takes any numbers, so both ends are clamped. With "hello" and a selection at
    // 3 of length 10, `from` is 3 and `to` is 5; writing "p" gives "help" with the caret at 4.
    const std::int64_t from = std::clamp<std::int64_t>(n.selection->location, 0, total);
    const std::int64_t to = std::clamp<std::int64_t>(from + n.selection->length, from, total);
    n.text = platform::Utf16::slice(whole, 0, from) + std::string(text) + platform::Utf16::slice(whole, to, total);
    n.selection = platform::TextRange{from + platform::Utf16::length(text), 0};
  }

 private:
  std::optional<std::string> textUnrecorded() {
    std::lock_guard lock(tree_.mutex());
    return tree_.node(id_)->text;
  }

  FakeAccessibilityTree& tree_;
  std::string id_;
};

}  // namespace

FakeAccessibilityTree::FakeAccessibilityTree(std::string_view json) {
  nlohmann::json doc;
  try {
    // Any JSON error in this block, from bad syntax to a missing id or a wrong type, leaves as
    // std::invalid_argument.
    doc = nlohmann::json::parse(json);
    for (const nlohmann::json& entry : doc.at("nodes")) {
      auto n = std::make_unique<Node>();
      n->id = entry.at("id").get<std::string>();
      if (entry.contains("pid")) n->pid = entry["pid"].get<std::int32_t>();
      for (const char* key : {"role", "roleDescription", "name", "description", "subrole"}) {
        if (entry.contains(key)) n->strings[key] = entry[key].get<std::string>();
      }
      // Whether the value is settable: false unless said.
      n->strings["settable"] = entry.value("settable", false) ? "true" : "false";
      if (entry.contains("text")) n->text = entry["text"].get<std::string>();
      if (entry.contains("selection")) {
        n->selection = platform::TextRange{entry["selection"][0].get<std::int64_t>(),
                                           entry["selection"][1].get<std::int64_t>()};
      }
      if (entry.contains("frame")) n->frame = rectFrom(entry["frame"]);
      if (entry.contains("bounds")) n->bounds = rectFrom(entry["bounds"]);
      if (entry.contains("count")) n->count = entry["count"].get<std::int64_t>();
      for (const char* key : {"fail", "timeout", "hang"}) {
        if (!entry.contains(key)) continue;
        std::set<std::string>& set = std::string(key) == "fail" ? n->fail
                                     : std::string(key) == "timeout" ? n->timeout
                                                                     : n->hang;
        for (const auto& attribute : entry[key]) set.insert(attribute.get<std::string>());
      }
      if (entry.contains("states")) {
        // A given list replaces the defaults, so an empty one makes a node that is neither showing
        // nor visible.
        n->states.clear();
        for (const auto& state : entry["states"]) n->states.insert(state.get<std::string>());
      }
      if (entry.contains("write")) n->write = entry["write"].get<std::string>();
      if (entry.contains("children")) n->children = entry["children"].get<std::vector<std::string>>();
      // Copied out first, since the next line gives the node away. A repeated id replaces the
      // earlier node.
      const std::string id = n->id;
      nodes_[id] = std::move(n);
    }
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("fake tree: ") + error.what());
  }
  // Parents are linked in a second pass because a node may list children that are described after
  // it. A child listed by two nodes keeps the parent visited last.
  for (auto& [id, n] : nodes_) {
    for (const std::string& child : n->children) {
      auto it = nodes_.find(child);
      if (it == nodes_.end()) throw std::invalid_argument("fake tree: no node " + child);
      it->second->parent = id;
    }
  }
  // The id is not checked against the nodes; a wrong one shows only when it is used.
  if (doc.contains("focus") && doc["focus"].is_string()) focus_ = doc["focus"].get<std::string>();
  searched_ = doc.value("search", false);
}

FakeAccessibilityTree::~FakeAccessibilityTree() { release(); }

void FakeAccessibilityTree::setMessagingTimeout(double seconds) {
  std::lock_guard lock(mutex_);
  messagingTimeout_ = seconds;
}

platform::AccessibleElementRef FakeAccessibilityTree::focusedElement() {
  std::lock_guard lock(mutex_);
  // Counted before the early returns, so queries that find nothing count as well.
  ++focusQueries_;
  if (!available || !focus_ || searchFindsNothing) return nullptr;
  // Without "search" the focused node is given directly, whatever its states are.
  if (!searched_) return std::make_shared<FakeElement>(*this, *focus_);
  // Runs with the mutex held, so it uses node(), which does not lock; read() would try to take the
  // mutex again.
  const auto statesOf = [this](const std::string& id) -> std::optional<platform::FocusSearchStates> {
    const Node* n = node(id);
    if (n->fail.count("states") > 0) return std::nullopt;
    platform::FocusSearchStates states;
    states.focused = focus_ == id;
    states.showing = n->states.count("showing") > 0;
    states.visible = n->states.count("visible") > 0;
    states.managesDescendants = n->states.count("manages-descendants") > 0;
    return states;
  };
  const auto childrenOf = [this](const std::string& id) { return node(id)->children; };
  // Set once, before both loops, and not anew for each window.
  std::int64_t budget = platform::AtspiDesktop::focusSearchNodeCap;
  for (const auto& [id, n] : nodes_) {
    // The search starts below the children of application nodes, so a focused node outside them is
    // not found even though `focus_` names it.
    if (n->strings.count("role") == 0 || n->strings.at("role") != "application") continue;
    for (const std::string& window : n->children) {
      if (std::optional<std::string> found = platform::findFocusedBelow(window, budget, statesOf, childrenOf)) {
        return std::make_shared<FakeElement>(*this, *found);
      }
    }
  }
  return nullptr;
}

std::optional<std::string> FakeAccessibilityTree::focusedId() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

// Does not lock: callers hold the mutex for as long as they use the pointer. An unknown id throws,
// so a misspelt one in a test does not pass for a missing value.
FakeAccessibilityTree::Node* FakeAccessibilityTree::node(const std::string& id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) throw std::invalid_argument("fake tree: no node " + id);
  return it->second.get();
}

std::optional<std::string> FakeAccessibilityTree::read(const std::string& id, const std::string& attribute) {
  std::unique_lock lock(mutex_);
  Node* n = node(id);
  // Recorded before the faults apply, so reads() also lists attempts that hung or failed.
  reads_[id].push_back(attribute);
  if (n->hang.count(attribute) > 0 && !released_) {
    ++hanging_;
    changed_.notify_all();
    // Waiting gives up the mutex, so other threads can go on using the tree and call release().
    // The node stays at its address meanwhile, as the map holds it by pointer.
    changed_.wait(lock, [this] { return released_; });
  }
  if (n->fail.count(attribute) > 0) return std::nullopt;
  if (n->timeout.count(attribute) > 0) {
    ++timeouts_;
    return std::nullopt;
  }
  if (attribute == "text") return n->text;
  if (attribute == "count") {
    if (n->count) return std::to_string(*n->count);
    if (!n->text) return std::nullopt;
    // Counts UTF-16 units, not bytes: "naïve" gives 5, although it takes 6 bytes in UTF-8.
    return std::to_string(platform::Utf16::length(*n->text));
  }
  if (attribute == "parent") return n->parent;
  if (attribute == "pid" || attribute == "selection" || attribute == "selectedText" || attribute == "frame" ||
      attribute == "bounds" || attribute == "children" || attribute == "range" || attribute == "setSelectedText" ||
      attribute == "focused") {
    // These values do not fit a string, or are actions, so an empty string only says that no fault
    // applies; the caller then does the rest under its own lock.
    return std::string();
  }
  auto it = n->strings.find(attribute);
  if (it == n->strings.end()) return std::nullopt;
  return it->second;
}

void FakeAccessibilityTree::focus(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(id);
}

void FakeAccessibilityTree::setText(const std::string& id, std::string text) {
  std::lock_guard lock(mutex_);
  // The selection stays as it was, even if it now reaches past the end; a later replacement clamps
  // it.
  node(id)->text = std::move(text);
}

void FakeAccessibilityTree::setSelection(const std::string& id, std::int64_t location, std::int64_t length) {
  std::lock_guard lock(mutex_);
  node(id)->selection = platform::TextRange{location, length};
}

std::string FakeAccessibilityTree::textOf(const std::string& id) const {
  std::lock_guard lock(mutex_);
  // No text and an empty text both come back as an empty string.
  return node(id)->text.value_or(std::string());
}

void FakeAccessibilityTree::pasteOver(const std::string& id, std::string_view text) {
  std::lock_guard lock(mutex_);
  Node* n = node(id);
  // Goes past the write mode and the log of reads, so it works on a node that refuses
  // setSelectedText().
  if (n->text && n->selection) FakeElement::replace(*n, text);
}

void FakeAccessibilityTree::dropBounds(const std::string& id) {
  std::lock_guard lock(mutex_);
  node(id)->bounds.reset();
  node(id)->frame.reset();
}

void FakeAccessibilityTree::land() {
  std::lock_guard lock(mutex_);
  for (auto& [id, n] : nodes_) {
    if (n->heldWrite) {
      // Replaces the selection as it is now, not as it was when the write was made, so moving the
      // caret in between moves the place where the text lands.
      FakeElement::replace(*n, *n->heldWrite);
      n->heldWrite.reset();
    }
  }
}

void FakeAccessibilityTree::release() {
  std::lock_guard lock(mutex_);
  // Stays set, so later reads of hanging attributes no longer block.
  released_ = true;
  changed_.notify_all();
}

bool FakeAccessibilityTree::waitUntilHanging(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // `hanging_` is not lowered on release, so this returns true at once if any read has hung
  // before.
  return changed_.wait_for(lock, patience, [this] { return hanging_ > 0; });
}

std::vector<std::string> FakeAccessibilityTree::reads(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(id);
  // Unlike the other lookups by id, an unknown one gives an empty list here, the same as a node
  // not yet read.
  return it == reads_.end() ? std::vector<std::string>{} : it->second;
}

void FakeAccessibilityTree::clearReads() {
  std::lock_guard lock(mutex_);
  // Clears only the log; the counts of time-outs and focus queries run on.
  reads_.clear();
}

std::int64_t FakeAccessibilityTree::timeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

std::int64_t FakeAccessibilityTree::focusQueries() const {
  std::lock_guard lock(mutex_);
  return focusQueries_;
}

double FakeAccessibilityTree::messagingTimeout() const {
  std::lock_guard lock(mutex_);
  return messagingTimeout_;
}

}  // namespace brevanto::testing
