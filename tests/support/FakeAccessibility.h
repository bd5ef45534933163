#pragma once

// An accessibility tree described in JSON, for the readers' tests:
//
//   {"focus": "entry",
//    "nodes": [{"id": "app", "role": "application", "pid": 42, "children": ["win"]},
//              {"id": "win", "role": "frame", "children": ["entry"]},
//              {"id": "entry", "role": "text", "text": "你好", "selection": [1, 0],
//               "frame": [10, 20, 300, 24], "bounds": [12, 20, 8, 24],
//               "fail": ["text"], "timeout": ["name"], "hang": ["selection"],
//               "count": 5000, "write": "ok"}]}
//
// A node's process is its own "pid" or its nearest ancestor's. "selection"
// is [location, length] in UTF-16 units. "fail" and "timeout" make a read
// give nothing (a time-out is counted too); "hang" holds the read until
// release(). "count" overrides the character count. "write" is how the
// node takes a selected-text write: "ok", "refuse", "ignore" (accepted, the
// old text stays), "late" (accepted, lands at the next land()), "timesOut"
// (reported as failed, as a call that timed out, yet lands at land()). The
// attributes read are recorded per node. With "search": true the focused
// element is found as on the desktop, by walking down from the windows of
// the "application" nodes over each node's "states" ("showing", "visible",
// "manages-descendants"; the first two when not given). Thread-safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility/AccessibleElement.h"

namespace brevanto::testing {

class FakeAccessibilityTree final : public platform::AccessibilityDesktop {
 public:
  // Throws std::invalid_argument for a malformed description.
  explicit FakeAccessibilityTree(std::string_view json);
  ~FakeAccessibilityTree() override;

  bool isAvailable() override { return available; }
  void setMessagingTimeout(double seconds) override;
  platform::AccessibleElementRef focusedElement() override;

  // Test side.
  void focus(std::optional<std::string> id);
  void setText(const std::string& id, std::string text);
  void setSelection(const std::string& id, std::int64_t location, std::int64_t length);
  std::string textOf(const std::string& id) const;
  // Replaces the selection of `id` with `text`, as a paste would.
  void pasteOver(const std::string& id, std::string_view text);
  // The node can no longer be placed on screen.
  void dropBounds(const std::string& id);
  // Lands the writes held by "late" nodes.
  void land();
  void release();
  // Blocks (real time, a guard) until a read hangs.
  bool waitUntilHanging(std::chrono::milliseconds patience = std::chrono::seconds(5));
  // The attributes read on `id` since the last clear, in order.
  std::vector<std::string> reads(const std::string& id) const;
  void clearReads();
  std::int64_t timeouts() const;
  std::int64_t focusQueries() const;
  double messagingTimeout() const;

  bool available = true;
  // The search for the focused element finds nothing while the focused
  // element itself still says it has the focus (a slow or partial walk).
  std::atomic<bool> searchFindsNothing{false};
  std::optional<std::string> focusedId() const;

  struct Node;
  // Element side.
  std::optional<std::string> read(const std::string& id, const std::string& attribute);
  Node* node(const std::string& id) const;
  std::mutex& mutex() const { return mutex_; }

 private:
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  std::optional<std::string> focus_;
  bool searched_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::int64_t hanging_ = 0;
  std::int64_t timeouts_ = 0;
  std::int64_t focusQueries_ = 0;
  double messagingTimeout_ = 0;
  std::map<std::string, std::vector<std::string>> reads_;
};

}  // namespace brevanto::testing
