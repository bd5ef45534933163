#pragma once

// How often this process's other threads have gone to sleep and woken up
// (the sum of their voluntary context switches): a watcher that sleeps
// without a time-out adds nothing while nothing happens.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace brevanto::testing {

inline std::int64_t otherThreadsWakeups() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::int64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

}  // namespace brevanto::testing
