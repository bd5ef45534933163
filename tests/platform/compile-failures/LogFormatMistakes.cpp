// Log calls that must not compile, one per BREVANTO_LOG_MISTAKE; 0 is the
// control that must. Built by CMakeLists.txt here with -fsyntax-only.
#include <string>
#include <string_view>

#include "platform/Log.h"

namespace {

void logOnce(const brevanto::platform::Logger& log) {
  const std::string name = "hosted";
  const long count = 3;
#if BREVANTO_LOG_MISTAKE == 0
  log.notice("backend=%{public}s count=%ld ratio=%.2f ok=%{bool}d", name.c_str(), count, 0.5, true);
#elif BREVANTO_LOG_MISTAKE == 1
  log.notice("backend=%{public}s", name);  // a std::string where a C string goes
#elif BREVANTO_LOG_MISTAKE == 2
  log.notice("backend=%{public}s", count);  // a number for text
#elif BREVANTO_LOG_MISTAKE == 3
  log.notice("backend=%{public}s count=%ld", name.c_str());  // one argument short
#elif BREVANTO_LOG_MISTAKE == 4
  log.notice("count=%ld", count, name.c_str());  // one argument over
#elif BREVANTO_LOG_MISTAKE == 5
  log.notice("latencyMs=%ld", 12.5);  // a double for an integer
#elif BREVANTO_LOG_MISTAKE == 6
  log.notice("retryable=%d", true);  // a bool without %{bool}d
#elif BREVANTO_LOG_MISTAKE == 7
  log.notice("backend=%{public}s", std::string_view(name));  // a view need not end in NUL
#endif
}

}  // namespace

int main() {
  logOnce(brevanto::platform::Logger("org.example", "model"));
  return 0;
}
