#pragma once

#include "core/learning/BoostUpdate.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

// The one owner of the live user boost overlay that every conversion reads.
// Main thread only, no lock: a snapshot is a value, so a conversion that took
// one keeps it consistent while the host changes.
class OverlayHost {
 public:
  explicit OverlayHost(UserBoostOverlay initial = UserBoostOverlay::empty());

  const UserBoostOverlay& current() const noexcept { return current_; }
  UserBoostOverlay snapshot() const { return current_; }
  void replaceAll(UserBoostOverlay overlay);
  // Sets one word's boost (narrowed to float), replacing an earlier one, and
  // rebuilds the derived maps, so the result always equals the overlay built
  // from the updated per-key table.
  void apply(const BoostUpdate& update);

 private:
  UserBoostOverlay current_;
};

}  // namespace brevanto
