#include "app/ibus/EngineProcessRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/BundleIdentifier.h"
#include "platform/DurableFile.h"
#include "platform/Paths.h"

namespace brevanto {
namespace {

std::optional<pid_t> pidOfFileName(const std::string& name) {
  constexpr std::string_view kSuffix = ".pid";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  pid_t pid = 0;
  const char* end = name.data() + name.size() - kSuffix.size();
  const auto [last, error] = std::from_chars(name.data(), end, pid);
  if (error != std::errc() || last != end || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::filesystem::path EngineProcessRegistry::defaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base =
      runtime != nullptr && runtime[0] == '/'
          ? std::filesystem::path(runtime) / std::string(platform::kBundleIdentifier)
          : platform::appDataDirectory() / "run";
  return base / "engines";
}

EngineProcessRegistry::EngineProcessRegistry(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

EngineProcessRegistry::Enrolment::Enrolment(Enrolment&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

EngineProcessRegistry::Enrolment& EngineProcessRegistry::Enrolment::operator=(
    Enrolment&& other) noexcept {
  if (this != &other) {
    Enrolment gone(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

EngineProcessRegistry::Enrolment::~Enrolment() {
  if (fd_ < 0) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  ::close(fd_);
}

EngineProcessRegistry::Enrolment EngineProcessRegistry::enrol() const {
  // Owner-only, whatever the umask: other users have no business here.
  if (platform::ensureDirectory(folder_, 0700, true)) return {};
  const std::filesystem::path path = folder_ / (std::to_string(::getpid()) + ".pid");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return {};
  }
  return Enrolment(fd, path);
}

std::vector<pid_t> EngineProcessRegistry::otherRunningEngines() const {
  std::vector<pid_t> running;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<pid_t> pid = pidOfFileName(entry->path().filename().string());
    if (!pid || *pid == ::getpid()) continue;
    const int fd = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      // Nobody holds it: its process has ended.
      std::error_code ignored;
      std::filesystem::remove(entry->path(), ignored);
    } else if (errno == EWOULDBLOCK) {
      running.push_back(*pid);
    }
    ::close(fd);
  }
  return running;
}

std::vector<pid_t> EngineProcessRegistry::quitOtherRunningEngines() const {
  std::vector<pid_t> signalled;
  for (const pid_t pid : otherRunningEngines()) {
    if (::kill(pid, SIGTERM) == 0) signalled.push_back(pid);
  }
  return signalled;
}

}  // namespace brevanto
