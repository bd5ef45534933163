#pragma once

#include <mutex>
#include <vector>

#include "core/learning/BoostUpdate.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

// The one owner of the live user boost overlay that every conversion reads.
// A snapshot is a value, so a conversion that took one keeps it consistent
// while the host changes.
//
// The conversions and the learning loop read and write it on the main
// thread; a pull of the cloud dictionary writes a batch of thousands of
// words from its own task. A write rebuilds the overlay outside the lock
// from the current one and swaps it in only if nothing changed meanwhile
// (otherwise it builds again from the newer one), so a reader waits for a
// pointer copy at most, never for a rebuild.
class OverlayHost {
 public:
  explicit OverlayHost(UserBoostOverlay initial = UserBoostOverlay::empty());

  UserBoostOverlay current() const;
  UserBoostOverlay snapshot() const { return current(); }
  void replaceAll(UserBoostOverlay overlay);
  // Sets one word's boost (narrowed to float), replacing an earlier one; the
  // result always equals the overlay built from the updated per-key table.
  // It copies only the overlay's shards the update touches, so it costs
  // about a shard's share of the dictionary, not the whole table.
  void apply(const BoostUpdate& update);
  // The same for every update, in order, in one new overlay. Any thread.
  void apply(const std::vector<BoostUpdate>& updates);

  // `base` with the updates applied in order.
  static UserBoostOverlay withUpdates(const UserBoostOverlay& base, const std::vector<BoostUpdate>& updates);

 private:
  mutable std::mutex mutex_;  // guards current_ (a pointer copy under it)
  UserBoostOverlay current_;
};

}  // namespace brevanto
