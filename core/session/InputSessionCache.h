#pragma once

// The sessions of the most recently used client fields, one per client, at
// most `capacity` of them. Main thread only, like the sessions it holds.
//
// Keys are the clients' address tokens, which the host issues once per client
// and never reuses, so a new field can never be handed a dead field's
// session. A session pushed out by a newer one is ended on its way out (its
// composition committed, its picks reported, the observer told that it
// ended), so nothing typed into it is dropped unseen.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/session/InputSession.h"

namespace brevanto {

class InputSessionCache {
 public:
  using Key = std::int64_t;
  using Make = std::function<std::shared_ptr<InputSession>()>;

  // A capacity below 1 counts as 1.
  explicit InputSessionCache(std::int64_t capacity);
  InputSessionCache(const InputSessionCache&) = delete;
  InputSessionCache& operator=(const InputSessionCache&) = delete;

  std::int64_t capacity() const noexcept { return capacity_; }
  std::size_t count() const noexcept { return map_.size(); }

  // The cached session of `key`, now the most recently used; otherwise one
  // new session from `make` (called once), which may push out the least
  // recently used one. Throws std::invalid_argument when `make` gives none.
  std::shared_ptr<InputSession> session(Key key, const Make& make);
  // The cached session, or null; the order is left alone.
  std::shared_ptr<InputSession> peek(Key key) const;
  // Forgets the key and its session; the session itself is left as it is
  // (ending it is the caller's business).
  void remove(Key key);

 private:
  void touch(Key key);
  void evictIfNeeded();

  std::int64_t capacity_;
  std::map<Key, std::shared_ptr<InputSession>> map_;
  std::vector<Key> order_;  // least recently used first
};

}  // namespace brevanto
