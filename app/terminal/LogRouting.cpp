#include "app/terminal/LogRouting.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace brevanto::terminal {
namespace {

class DroppingSink final : public platform::LogSink {
 public:
  void write(const platform::LogRecord&) override {}
};

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

platform::LogLevel fileLogLevel() {
  const std::string_view v = environment("BREVANTO_LOG_LEVEL");
  if (v == "debug") return platform::LogLevel::debug;
  if (v == "info") return platform::LogLevel::info;
  if (v == "error") return platform::LogLevel::error;
  return platform::LogLevel::defaultLevel;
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
  if (!environment("BREVANTO_LOG_FILE").empty()) return;  // the default sink writes there
  try {
    const std::filesystem::path folder = platform::appDataDirectory();
    if (const std::error_code error = platform::ensurePrivateDirectory(folder)) {
      throw std::filesystem::filesystem_error("cannot create the data folder", folder, error);
    }
    platform::setLogSink(
        std::make_shared<platform::FileSink>(folder / "terminal.log", fileLogLevel()));
  } catch (const std::exception&) {
    platform::setLogSink(std::make_shared<DroppingSink>());
  }
}

}  // namespace brevanto::terminal
