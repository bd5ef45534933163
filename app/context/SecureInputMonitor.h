#pragma once

// Whether secure input is on: the user is typing into a password or PIN
// field, so no text around the caret may be read or learned. On Linux the
// client says so through the purpose of its input context; the probe asks
// the focused one. Safe to call from any thread.

#include <functional>
#include <utility>

namespace brevanto {

struct SecureInputMonitor {
  using Probe = std::function<bool()>;

  // By default secure input is never on.
  explicit SecureInputMonitor(Probe probe_ = [] { return false; }) : probe(std::move(probe_)) {}

  Probe probe;
};

}  // namespace brevanto
