#include "app/ibus/EngineStartFailure.h"

#include <fstream>
#include <system_error>

#include "core/diagnostics/BrevantoLog.h"
#include "platform/DurableFile.h"
#include "platform/Paths.h"

namespace brevanto {

std::filesystem::path EngineStartFailure::file() { return platform::appDataDirectory() / "engine-start-failure"; }

void EngineStartFailure::record(std::string reason) {
  // Kept without the prefix of lines meant for people, which --verify adds.
  constexpr std::string_view prefix = "Brevanto: ";
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  BrevantoLog::session().error("the engine could not start: %{public}s", reason.c_str());
  try {
    const std::filesystem::path path = file();
    if (platform::ensurePrivateDirectory(path.parent_path())) return;
    platform::writeFileDurably(path, reason + '\n', 0600);
  } catch (const std::exception&) {
    // The log line stands alone.
  }
}

void EngineStartFailure::clear() {
  try {
    std::error_code ignored;
    std::filesystem::remove(file(), ignored);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> EngineStartFailure::last() {
  try {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string reason(4096, '\0');
    in.read(reason.data(), static_cast<std::streamsize>(reason.size()));
    reason.resize(static_cast<std::size_t>(in.gcount()));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty()) return std::nullopt;
    return reason;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace brevanto
