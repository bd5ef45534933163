#pragma once

// Wakes the one thread that waits when a file in one of a few folders is
// written (closed after writing), moved in or out, or removed: Linux
// inotify, so another process's change is seen at once rather than at the
// next look. While a folder does not exist its parent is watched for it,
// and its coming counts as a change. Stopping or waking the wait is safe
// from any thread. What changed is not said: the caller looks at its files
// itself.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace brevanto::platform {

class FolderChanges {
 public:
  enum class Wake { changed, timedOut, stopped, woken };

  explicit FolderChanges(std::vector<std::filesystem::path> folders);
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // Until a change, `timeout` (none: no limit), `stop` or wake(). Without
  // inotify (no descriptor to be had) it sees no change.
  Wake waitFor(std::optional<std::chrono::milliseconds> timeout, std::stop_token stop);
  // Ends the wait under way, or the next one at once, with `woken`.
  void wake();

 private:
  // Watches the folders that exist now, and the parents of the others;
  // true when one that was missing is watched now.
  bool watchMissing();
  // Reads every pending event; true when there was one.
  bool drain();

  std::vector<std::filesystem::path> folders_;
  std::vector<int> watches_;
  std::vector<int> parentWatches_;
  int inotify_ = -1;
  int wake_ = -1;
  std::atomic<bool> woken_{false};
};

}  // namespace brevanto::platform
