#pragma once

// How often the threads started after this object have gone to sleep and
// woken up (the sum of their voluntary context switches): a watcher that
// sleeps without a time-out adds nothing while nothing happens. Threads that
// were there before (a library's pool settling at start) do not count.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace brevanto::testing {

class NewThreadWakeups {
 public:
  NewThreadWakeups() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      existing_.insert(task.path().filename().string());
    }
  }

  std::int64_t count() const {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      if (existing_.count(task.path().filename().string()) != 0) continue;
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
    return total;
  }

 private:
  std::set<std::string> existing_;
};

}  // namespace brevanto::testing
