#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/Log.h"

namespace brevanto::BrevantoLog {

// The log subsystem every category shares: the bundle identifier.
std::string_view subsystem();

// Category loggers, created once on first use from any thread.
const platform::Logger& model();
const platform::Logger& rank();
const platform::Logger& session();
const platform::Logger& polish();
const platform::Logger& learn();
const platform::Logger& voice();

// Whole milliseconds, truncated toward zero (1.9999 s → 1999, −1.5 s → −1500).
template <typename Rep, typename Period>
std::int64_t milliseconds(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::milli>>(d).count();
}

}  // namespace brevanto::BrevantoLog
