/*
 * Counts taps into runs and flips the stored switch when a run is complete; setOn updates the
 * observable value before it writes the key.
 */
#include "app/environment/DeveloperMode.h"

namespace brevanto {

DeveloperMode::DeveloperMode(platform::DefaultsStore& defaults)
    : defaults_(defaults), on_(defaults.boolean(key).value_or(false)) {}

void DeveloperMode::setOn(bool on) {
  on_.set(on);
  defaults_.setBoolean(key, on);
}

DeveloperMode::Tap DeveloperMode::registerTap(runtime::Clock::Instant at) {
  if (lastTap_ && at - *lastTap_ > longestTapGap) tapCount_ = 0;
  lastTap_ = at;
  ++tapCount_;
  if (tapCount_ < tapsToToggle) {
    // Taps one to three stay quiet; the fourth reports 7 - 4 = 3 remaining.
    if (tapCount_ < 4) return {};
    return {Tap::Kind::countdown, tapsToToggle - tapCount_};
  }
  tapCount_ = 0;
  lastTap_.reset();
  setOn(!isOn());
  return {isOn() ? Tap::Kind::turnedOn : Tap::Kind::turnedOff, 0};
}

}  // namespace brevanto
