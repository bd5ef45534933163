/*
 * Sets up what sessions share; a fixed record is wrapped as a maker, so makeDependencies() works
 * one way for both constructors.
 */
#include "app/environment/SessionHost.h"

#include <utility>

namespace brevanto {

SessionHost::SessionHost(DependencyMaker makeDependencies, runtime::MainLoop& mainLoop)
    : makeDependencies_(std::move(makeDependencies)), loop_(mainLoop), cache_(sessionCapacity) {}

// The closure owns the record and returns a new copy on each call.
SessionHost::SessionHost(SessionDependencies dependencies, runtime::MainLoop& mainLoop)
    : SessionHost([dependencies = std::move(dependencies)] { return dependencies; }, mainLoop) {}

}  // namespace brevanto
