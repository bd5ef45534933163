/*
 * Chooses where log lines go in each front-end mode, with a sink that discards every record for
 * when they must not appear.
 */
#include "app/terminal/LogRouting.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/Log.h"

namespace brevanto::terminal {
namespace {

class DroppingSink final : public platform::LogSink {
 public:
  void write(const platform::LogRecord&) override {}
};

// Unset and set-but-empty variables both come back as an empty view, so neither counts as a
// request for logs.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void keepLogsOffTheTranscript() {
  // The default sink already honours both variables.
  if (!environment("BREVANTO_LOG_FILE").empty() || !environment("BREVANTO_LOG_LEVEL").empty()) {
    return;
  }
  platform::setLogSink(std::make_shared<DroppingSink>());
}

void sendLogsAwayFromTheScreen() {
  // If the file cannot be used, the lines are dropped rather than drawn over the screen.
  if (!platform::sendLogsToAppDataFile("terminal.log")) platform::setLogSink(std::make_shared<DroppingSink>());
}

}  // namespace brevanto::terminal
