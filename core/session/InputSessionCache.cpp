/*
 * Sessions sit in a map by key, beside a vector of the keys in order of use. A hit in session()
 * moves its key to the back; a miss stores the made session and then evicts from the front until
 * the map fits the capacity. Map and vector have to change together, as remove() shows.
 */
#include "core/session/InputSessionCache.h"

#include <algorithm>
#include <stdexcept>

namespace brevanto {

InputSessionCache::InputSessionCache(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1)) {}

std::shared_ptr<InputSession> InputSessionCache::session(Key key, const Make& make) {
  if (const auto found = map_.find(key); found != map_.end()) {
    touch(key);
    return found->second;
  }
  std::shared_ptr<InputSession> made = make();
  if (!made) throw std::invalid_argument("InputSessionCache: make gave no session");
  map_.emplace(key, made);
  order_.push_back(key);
  evictIfNeeded();
  return made;
}

std::shared_ptr<InputSession> InputSessionCache::peek(Key key) const {
  const auto found = map_.find(key);
  return found == map_.end() ? nullptr : found->second;
}

void InputSessionCache::remove(Key key) {
  map_.erase(key);
  std::erase(order_, key);
}

void InputSessionCache::touch(Key key) {
  std::erase(order_, key);
  order_.push_back(key);
}

void InputSessionCache::evictIfNeeded() {
  while (static_cast<std::int64_t>(map_.size()) > capacity_ && !order_.empty()) {
    const Key oldest = order_.front();
    order_.erase(order_.begin());
    const auto found = map_.find(oldest);
    if (found == map_.end()) continue;
    // Moved out and its entry erased before sessionWillEnd() runs, so the map no longer holds the
    // session while it ends.
    std::shared_ptr<InputSession> evicted = std::move(found->second);
    map_.erase(found);
    // Ended, not just dropped: what it still holds is committed and
    // reported before it goes.
    evicted->sessionWillEnd();
  }
}

}  // namespace brevanto
