#pragma once

// The switch that shows developer details (the model status line, raw error
// tokens). Off unless "BrevantoDeveloperMode" holds true. Seven quick taps
// on the version stamp toggle it: taps count as one run while each follows
// the last by at most two seconds. Main thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/environment/Observable.h"
#include "platform/DefaultsStore.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

class DeveloperMode {
 public:
  static constexpr std::string_view key = "BrevantoDeveloperMode";
  static constexpr std::int64_t tapsToToggle = 7;
  // A longer gap breaks the run; exactly this long keeps it.
  static constexpr runtime::Clock::Duration longestTapGap = std::chrono::seconds(2);

  struct Tap {
    enum class Kind { quiet, countdown, turnedOn, turnedOff };
    Kind kind = Kind::quiet;
    std::int64_t remaining = 0;  // countdown: further taps that toggle
    friend bool operator==(const Tap&, const Tap&) = default;
  };

  explicit DeveloperMode(platform::DefaultsStore& defaults);

  bool isOn() const noexcept { return on_.get(); }
  // Stores the switch (observers told only on a change) and writes the key.
  void setOn(bool on);
  void observe(Observable<bool>::Observer observer) { on_.observe(std::move(observer)); }
  // One tap on the version stamp at `at`.
  Tap registerTap(runtime::Clock::Instant at);

 private:
  platform::DefaultsStore& defaults_;
  std::int64_t tapCount_ = 0;
  std::optional<runtime::Clock::Instant> lastTap_;
  Observable<bool> on_;
};

}  // namespace brevanto
