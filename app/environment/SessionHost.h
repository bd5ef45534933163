#pragma once

// What the input controllers of a front end share: the session cache (one
// session per client, the five most recent clients), the dependencies each
// new session gets, and the main loop the sessions run on. The composition
// root owns one; tests build their own. Main thread only.

#include <cstdint>
#include <functional>

#include "core/session/InputSessionCache.h"
#include "core/wire/SessionDependencies.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class SessionHost {
 public:
  static constexpr std::int64_t sessionCapacity = 5;
  using DependencyMaker = std::function<SessionDependencies()>;

  SessionHost(DependencyMaker makeDependencies, runtime::MainLoop& mainLoop);
  // Every session gets a copy of `dependencies`.
  SessionHost(SessionDependencies dependencies, runtime::MainLoop& mainLoop);
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  InputSessionCache& cache() noexcept { return cache_; }
  // A fresh record for a new session.
  SessionDependencies makeDependencies() const { return makeDependencies_(); }
  runtime::MainLoop& mainLoop() noexcept { return loop_; }

 private:
  DependencyMaker makeDependencies_;
  runtime::MainLoop& loop_;
  InputSessionCache cache_;
};

}  // namespace brevanto
