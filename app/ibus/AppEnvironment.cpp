/*
 * Stores the record that sessions copy; the main loop is only referenced and must outlive this
 * object.
 */
#include "app/ibus/AppEnvironment.h"

#include <utility>

namespace brevanto {

AppEnvironment::AppEnvironment(SessionDependencies dependencies, runtime::MainLoop& mainLoop)
    : dependencies_(std::move(dependencies)), loop_(mainLoop), cache_(sessionCapacity) {}

}  // namespace brevanto
