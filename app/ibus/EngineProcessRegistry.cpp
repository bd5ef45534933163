#include "app/ibus/EngineProcessRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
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

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

std::optional<pid_t> pidOfFileName(const std::string& name) {
  constexpr std::string_view kSuffix = ".pid";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  pid_t pid = 0;
  const char* end = name.data() + name.size() - kSuffix.size();
  const auto [last, error] = std::from_chars(name.data(), end, pid);
  if (error != std::errc() || last != end || pid <= 0) return std::nullopt;
  return pid;
}

// The program file a process runs; none when it cannot be read (another
// user's process, one that ended, a kernel thread).
struct Executable {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;     // 0: removed from disk since it started
  std::string path;      // where it was started from
};

std::optional<Executable> executableOf(const std::string& process) {
  const std::string link = "/proc/" + process + "/exe";
  struct stat info {};
  if (::stat(link.c_str(), &info) != 0) return std::nullopt;
  std::error_code error;
  std::string target = std::filesystem::read_symlink(link, error).string();
  if (error) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return Executable{info.st_dev, info.st_ino, info.st_nlink, std::move(target)};
}

// A process of this user's that runs this very program file, or one of
// `copies` (the installed copy of this program). A name is no proof: any
// program can be copied under the engine's name. An engine from before a
// new install runs the file the install replaced: one removed from disk
// that had the path of one of these.
bool isThisUsersEngine(pid_t pid, const std::vector<std::filesystem::path>& copies) {
  const std::string process = std::to_string(pid);
  struct stat info {};
  if (::stat(("/proc/" + process).c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  const std::optional<Executable> theirs = executableOf(process);
  const std::optional<Executable> mine = executableOf("self");
  if (!theirs || !mine) return false;
  const auto runs = [&theirs](dev_t device, ino_t inode, const std::string& path) {
    return (theirs->device == device && theirs->inode == inode) || (theirs->links == 0 && theirs->path == path);
  };
  if (runs(mine->device, mine->inode, mine->path)) return true;
  for (const std::filesystem::path& copy : copies) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::weakly_canonical(copy, error);
    if (error) continue;
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0 && runs(file.st_dev, file.st_ino, path.string())) return true;
    // A copy an install swapped out: its folder went aside under the stage
    // name beside it before it was removed.
    const std::filesystem::path ran(theirs->path);
    const std::filesystem::path folder = ran.parent_path();
    if (theirs->links == 0 && ran.filename() == path.filename() && folder.parent_path() == path.parent_path().parent_path() &&
        folder.filename().string().starts_with(EngineProcessRegistry::retiredCopyPrefix)) {
      return true;
    }
  }
  return false;
}

// The folder, open, when it is a real folder (not a link) of this user's
// that no one else can write; else an invalid descriptor.
Descriptor openTrustedFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Descriptor(-1);
  }
  return fd;
}

// A handle on one process, which its pid being taken again cannot redirect
// (the system calls direct: this C library's header declares them without
// C linkage).
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
bool terminate(int process) { return ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) == 0; }

}  // namespace

std::filesystem::path EngineProcessRegistry::defaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base =
      runtime != nullptr && runtime[0] == '/'
          ? std::filesystem::path(runtime) / std::string(platform::kBundleIdentifier)
          : platform::appDataDirectory() / "run";
  return base / "engines";
}

EngineProcessRegistry::EngineProcessRegistry(std::filesystem::path folder,
                                             std::vector<std::filesystem::path> copies)
    : folder_(std::move(folder)), copies_(std::move(copies)) {}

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
  const Descriptor folder = openTrustedFolder(folder_);
  if (!folder.valid()) return running;
  for (const std::string& name : platform::entryNamesIn(folder.get())) {
    const std::optional<pid_t> pid = pidOfFileName(name);
    if (!pid || *pid == ::getpid()) continue;
    const Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    if (::flock(file.get(), LOCK_SH | LOCK_NB) == 0) {
      // Nobody holds it: its process has ended.
      ::unlinkat(folder.get(), name.c_str(), 0);
    } else if (errno == EWOULDBLOCK && isThisUsersEngine(*pid, copies_)) {
      running.push_back(*pid);
    }
  }
  return running;
}

std::vector<pid_t> EngineProcessRegistry::quitOtherRunningEngines() const {
  std::vector<pid_t> signalled;
  for (const pid_t pid : otherRunningEngines()) {
    // Checked again through a handle on the process itself: should the
    // engine end and its pid go to another process before the check, the
    // signal goes to the ended engine and reaches no one.
    const Descriptor process(openProcess(pid));
    if (!process.valid() || !isThisUsersEngine(pid, copies_)) continue;
    if (terminate(process.get())) signalled.push_back(pid);
  }
  return signalled;
}

}  // namespace brevanto
