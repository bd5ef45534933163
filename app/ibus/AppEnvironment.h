#pragma once

// What the input controllers of the IBus engine share: the session cache
// (one session per client, the five most recent clients), the dependencies
// each new session gets, and the main loop the sessions run on. The engine
// process builds one (see IBusEngineProcess); tests build their own. Main
// thread only.

#include <cstdint>

#include "core/session/InputSessionCache.h"
#include "core/wire/SessionDependencies.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class AppEnvironment {
 public:
  static constexpr std::int64_t sessionCapacity = 5;

  AppEnvironment(SessionDependencies dependencies, runtime::MainLoop& mainLoop);
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  InputSessionCache& cache() noexcept { return cache_; }
  // A fresh copy for a new session.
  SessionDependencies makeDependencies() const { return dependencies_; }
  runtime::MainLoop& mainLoop() noexcept { return loop_; }

 private:
  SessionDependencies dependencies_;
  runtime::MainLoop& loop_;
  InputSessionCache cache_;
};

}  // namespace brevanto
