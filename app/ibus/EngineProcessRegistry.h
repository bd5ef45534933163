#pragma once

// Which engine processes of this user run now, by process id. Each running
// engine keeps a lock on a file named after its pid in one folder; a file
// whose lock nobody holds is left over from a process that ended (a crash, a
// kill) and never counts as a running engine, whatever its pid names now.
//
// Names in the folder are only claims: a pid counts only when its process
// belongs to this user and runs the same program file as this one or as
// one of the copies named (the installed copy; device and inode, or, after
// a new install replaced it, the removed file that had that path), so a
// planted file never gets another process signalled, not even one of a
// program copied under the engine's name. The
// folder must be a folder of this user's that only this user can write,
// never a link; a file is removed only when it is this user's own regular
// file and its lock is free.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto {

class EngineProcessRegistry {
 public:
  // $XDG_RUNTIME_DIR/<bundle id>/engines, else the same below the data
  // folder when the session has no runtime folder.
  static std::filesystem::path defaultFolder();

  // The folder an install swaps an earlier copy out to, beside the copy's
  // own folder, before removing it: the prefix of its name.
  static constexpr std::string_view retiredCopyPrefix = ".brevanto-install-";

  explicit EngineProcessRegistry(std::filesystem::path folder = defaultFolder(),
                                 std::vector<std::filesystem::path> copies = {});

  // Held by a running engine for its whole life: the locked pid file,
  // removed again when it ends normally.
  class Enrolment {
   public:
    Enrolment() = default;
    Enrolment(Enrolment&& other) noexcept;
    Enrolment& operator=(Enrolment&& other) noexcept;
    Enrolment(const Enrolment&) = delete;
    Enrolment& operator=(const Enrolment&) = delete;
    ~Enrolment();
    bool isHeld() const noexcept { return fd_ >= 0; }

   private:
    friend class EngineProcessRegistry;
    Enrolment(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
  };

  // Enrols the calling process; an enrolment that is not held when the
  // folder cannot be made (the engine runs all the same, only --quit cannot
  // find it).
  Enrolment enrol() const;

  // The engines running now, the calling process left out; files left by
  // ended processes are removed on the way. Empty when the folder is
  // missing or not one to trust.
  std::vector<pid_t> otherRunningEngines() const;

  // A normal terminate request (SIGTERM) to each of them, to the very
  // process that was checked (a pid taken again in between is not
  // signalled); returns at once. The pids signalled.
  std::vector<pid_t> quitOtherRunningEngines() const;

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> copies_;
};

}  // namespace brevanto
