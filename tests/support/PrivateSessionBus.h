#pragma once

// A dbus-daemon of the test's own (session configuration), stopped when the
// object goes: tests that talk over D-Bus never reach the user's bus.

#include <sys/types.h>

#include <string>

namespace brevanto::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon could not be started (then problem() says why).
  const std::string& address() const noexcept { return address_; }
  const std::string& problem() const noexcept { return problem_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string problem_;
};

}  // namespace brevanto::testing
