#pragma once

// The worker threads of the model runtime. Data-parallel kernels split their
// work into index ranges and run them here; the calling thread takes a share
// too. One pool per loaded model, so the number of threads is a load setting
// and nothing else in the process (OpenBLAS included, see Kernels.h) spawns
// compute threads of its own.
//
// A decoding step hands the pool a few hundred small jobs (one per matrix
// product), so a job's start and end must cost microseconds, not a
// condition variable's round trip per worker: workers spin briefly on the
// job word before they sleep on it, chunks are claimed with one atomic add,
// and the caller waits only for the workers that joined the job.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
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

  // How a job's indices are handed out. `even`: chunks of one size, a few
  // per thread, long runs of neighbouring indices (rows streamed from
  // memory). `guided`: a share of what is left each time, down to a grain,
  // so that threads finish together over few, heavy indices (panel tiles)
  // or a decoding step's products, even when some joined late.
  enum class Split { even, guided };

  // Calls fn(begin, end) over [0, count) in chunks of a multiple of `grain`
  // indices (the last may be shorter) and returns when all are done. Calls
  // from several threads are serialised. Not reentrant: a kernel running in
  // the pool runs its inner loops inline.
  void parallelFor(std::int64_t count, std::int64_t grain,
                   const std::function<void(std::int64_t, std::int64_t)>& fn, Split split = Split::even);

  // Threads for a pool when the caller does not choose: the machine's
  // hardware threads, at most 8.
  static int defaultThreadCount();

  // While a chunk of an even job runs on a thread: the chunk, and the one
  // the thread has taken to run next (empty when none), so that a kernel
  // streaming rows can fetch the next chunk's first rows while it ends
  // this one. All zero outside such a chunk.
  struct ChunkHint {
    std::int64_t begin = 0, end = 0, nextBegin = 0, nextEnd = 0;
  };
  static ChunkHint chunkHint() noexcept;

  // Memory a later job reads: threads idle until it starts (those done with
  // the current job's chunks, all of them between jobs) fetch it into their
  // caches, so that its first passes find their rows there. Replaces what
  // was asked before; an empty list stops it. Only a hint.
  struct Span {
    const void* data = nullptr;
    std::int64_t bytes = 0;
  };
  static constexpr int maxFetchSpans = 32;
  void fetchWhileIdle(std::span<const Span> spans);
  // The chunk of an even job of `count` indices.
  std::int64_t evenChunk(std::int64_t count, std::int64_t grain) const noexcept;
  // The next chunk of a guided job with `left` of its indices not handed out.
  std::int64_t guidedChunk(std::int64_t left, std::int64_t grain) const noexcept;

 private:
  void workerLoop();
  // One slice of the memory to fetch; false when none is left.
  bool fetchSlice();
  void runChunks();
  // Wakes whoever sleeps on the job word after a change to it.
  void wake();

  // The job word: generation (bits 17–31), open for joining (bit 16) and the
  // number of workers inside the job (bits 0–15).
  static constexpr std::uint32_t openBit = 1u << 16;
  static constexpr std::uint32_t activeMask = openBit - 1;
  static constexpr int generationShift = 17;

  std::vector<std::thread> workers_;
  alignas(64) std::atomic<std::uint32_t> state_{0};
  alignas(64) std::atomic<std::int64_t> next_{0};
  alignas(64) const std::function<void(std::int64_t, std::int64_t)>* job_ = nullptr;
  std::int64_t count_ = 0;
  std::int64_t grain_ = 0;
  // Even: the chunk (guided ones are sized by guidedChunk as they go).
  std::int64_t chunk_ = 0;
  bool guided_ = false;
  std::atomic<bool> stopping_{false};
  // The spans to fetch, as the ends of their concatenation, and the next
  // byte of it to fetch; read while being replaced (a stale span only
  // costs a wasted fetch: a prefetch never faults).
  std::atomic<const char*> fetchData_[maxFetchSpans] = {};
  std::atomic<std::int64_t> fetchEnds_[maxFetchSpans] = {};
  std::atomic<int> fetchSpans_{0};
  alignas(64) std::atomic<std::int64_t> fetchNext_{0};
  // Threads asleep on the job word (workers between jobs, the caller at
  // the end of one).
  std::atomic<int> sleepers_{0};
  std::mutex callMutex_;
};

}  // namespace brevanto::llm
