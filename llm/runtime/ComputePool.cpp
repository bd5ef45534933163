#include "llm/runtime/ComputePool.h"

#include <algorithm>

namespace brevanto::llm {

ComputePool::ComputePool(int threads) {
  for (int i = 1; i < std::max(threads, 1); ++i) workers_.emplace_back([this] { workerLoop(); });
}

ComputePool::~ComputePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

int ComputePool::defaultThreadCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

void ComputePool::runChunks(std::unique_lock<std::mutex>& lock) {
  while (job_ && next_ < count_) {
    const std::int64_t begin = next_;
    const std::int64_t end = std::min(count_, begin + chunk_);
    next_ = end;
    const auto* job = job_;
    lock.unlock();
    (*job)(begin, end);
    lock.lock();
  }
}

void ComputePool::workerLoop() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busy_;
    runChunks(lock);
    if (--busy_ == 0) done_.notify_all();
  }
}

void ComputePool::parallelFor(std::int64_t count, std::int64_t grain,
                              const std::function<void(std::int64_t, std::int64_t)>& fn) {
  if (count <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t threads = threadCount();
  if (threads == 1 || count <= grain) {
    fn(0, count);
    return;
  }
  std::lock_guard call(callMutex_);
  // A few chunks per thread even out uneven progress.
  const std::int64_t chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
  std::unique_lock lock(mutex_);
  job_ = &fn;
  count_ = count;
  chunk_ = chunk;
  next_ = 0;
  ++generation_;
  wake_.notify_all();
  runChunks(lock);
  done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
  job_ = nullptr;
}

}  // namespace brevanto::llm
