/*
 * Defines one logger accessor per category from a single macro, all sharing one subsystem.
 */
#include "core/diagnostics/BrevantoLog.h"

#include <string>

#include "platform/BundleIdentifier.h"

namespace brevanto::BrevantoLog {

std::string_view subsystem() { return platform::kBundleIdentifier; }

// The accessor's name is also passed to the logger as text, so renaming one changes its category
// too.
#define BREVANTO_CATEGORY(name)                                                  \
  const platform::Logger& name() {                                               \
    static const platform::Logger logger(std::string(subsystem()), #name);       \
    return logger;                                                               \
  }

BREVANTO_CATEGORY(model)
BREVANTO_CATEGORY(rank)
BREVANTO_CATEGORY(session)
BREVANTO_CATEGORY(polish)
BREVANTO_CATEGORY(learn)
BREVANTO_CATEGORY(voice)

#undef BREVANTO_CATEGORY

}  // namespace brevanto::BrevantoLog
