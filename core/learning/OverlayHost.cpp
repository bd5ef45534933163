/*
 * Holds one overlay behind a mutex and swaps it as a whole: readers copy it under the lock, while
 * updates build the next one unlocked and retry if the overlay was replaced meanwhile.
 */
#include "core/learning/OverlayHost.h"

#include <utility>

namespace brevanto {

OverlayHost::OverlayHost(UserBoostOverlay initial) : current_(std::move(initial)) {}

UserBoostOverlay OverlayHost::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void OverlayHost::replaceAll(UserBoostOverlay overlay) {
  std::unique_lock lock(mutex_);
  std::swap(current_, overlay);
  // The old overlay is freed after the lock is released.
  lock.unlock();
}

UserBoostOverlay OverlayHost::withUpdates(const UserBoostOverlay& base, const std::vector<BoostUpdate>& updates) {
  std::vector<UserBoostOverlay::Update> changes;
  changes.reserve(updates.size());
  for (const BoostUpdate& update : updates) {
    changes.push_back({update.keySeq, update.word, static_cast<float>(update.boost)});
  }
  return base.withUpdates(changes);
}

void OverlayHost::apply(const BoostUpdate& update) { apply(std::vector<BoostUpdate>{update}); }

void OverlayHost::apply(const std::vector<BoostUpdate>& updates) {
  if (updates.empty()) return;
  UserBoostOverlay base = current();
  for (;;) {
    UserBoostOverlay next = withUpdates(base, updates);
    std::unique_lock lock(mutex_);
    // Compares storage, not content: the copy taken as base shares it until a writer swaps in
    // another overlay.
    if (current_.sharesStorageWith(base)) {
      // Leaves the old overlay in `next`, which outlives the lock, so its release does not hold up
      // readers.
      std::swap(current_, next);
      lock.unlock();
      return;
    }
    // Someone else wrote meanwhile: build again on what they wrote.
    base = current_;
  }
}

}  // namespace brevanto
