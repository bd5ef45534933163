#pragma once

// The worker threads of the model runtime. Data-parallel kernels split their
// work into index ranges and run them here; the calling thread takes a share
// too. One pool per loaded model, so the number of threads is a load setting
// and nothing else in the process (OpenBLAS included, see Blas.h) spawns
// compute threads of its own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brevanto::llm {

class ComputePool {
 public:
  // `threads` counts the caller: 1 runs everything inline.
  explicit ComputePool(int threads);
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  int threadCount() const noexcept { return static_cast<int>(workers_.size()) + 1; }

  // Calls fn(begin, end) over [0, count) in chunks of at least `grain`
  // indices and returns when all are done. Not reentrant: a kernel running
  // in the pool runs its inner loops inline.
  void parallelFor(std::int64_t count, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& fn);

  // Threads for a pool when the caller does not choose: the machine's
  // hardware threads, at most 8.
  static int defaultThreadCount();

 private:
  void workerLoop();
  void runChunks(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::int64_t, std::int64_t)>* job_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t chunk_ = 0;
  std::int64_t next_ = 0;
  int busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::mutex callMutex_;
};

}  // namespace brevanto::llm
