#include "llm/runtime/ComputePool.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>

namespace brevanto::llm {

namespace {

constexpr std::uint32_t generationOf(std::uint32_t state, int shift) { return state >> shift; }

// `n` rounded up to whole grains, at least one.
constexpr std::int64_t wholeGrains(std::int64_t n, std::int64_t grain) {
  return (std::max(grain, n) + grain - 1) / grain * grain;
}

// How long an idle worker keeps polling for the next job before it sleeps:
// longer than the gap between two products of one decoding step, short
// enough that a pool whose step is done costs the machine nothing.
constexpr auto spinBudget = std::chrono::microseconds(100);

// Reads `word` until `done(value)` holds: polls with a pause, then, past the
// spin budget, sleeps until the word changes, counted in `sleepers` so that
// whoever changes the word makes the wake-up call only when someone sleeps
// (a futex call costs a microsecond or more, several times a layer). Never
// yields in a loop: on a busy machine each sched_yield is a trip through
// the scheduler that returns at once, so a yielding poller burns its core
// as a spinning one does, in the kernel.
template <typename Done, typename Idle>
std::uint32_t awaitWord(const std::atomic<std::uint32_t>& word, std::atomic<int>& sleepers, Done done, Idle idle) {
  std::uint32_t value = word.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + spinBudget;
  for (int polls = 1; !done(value); ++polls) {
    if (polls % 64 == 0 && std::chrono::steady_clock::now() > until) {
      // Counted before the word is read again (both sequentially
      // consistent, as is the writer's change and its read of the count):
      // either the writer sees a sleeper or this read sees the change.
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      value = word.load(std::memory_order_seq_cst);
      if (!done(value)) word.wait(value, std::memory_order_seq_cst);
      sleepers.fetch_sub(1, std::memory_order_relaxed);
    } else if (!idle()) {
      _mm_pause();
    }
    value = word.load(std::memory_order_acquire);
  }
  return value;
}

}  // namespace

ComputePool::ComputePool(int threads) {
  for (int i = 1; i < std::clamp(threads, 1, 1024); ++i) workers_.emplace_back([this] { workerLoop(); });
}

ComputePool::~ComputePool() {
  stopping_.store(true, std::memory_order_release);
  state_.fetch_add(1u << generationShift, std::memory_order_acq_rel);
  state_.notify_all();
  for (auto& worker : workers_) worker.join();
}

int ComputePool::defaultThreadCount() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

void ComputePool::fetchWhileIdle(std::span<const Span> spans) {
  if (workers_.empty()) return;
  fetchSpans_.store(0, std::memory_order_relaxed);
  int used = 0;
  std::int64_t total = 0;
  for (const Span& span : spans) {
    if (used == maxFetchSpans || span.bytes <= 0) continue;
    total += span.bytes;
    fetchData_[used].store(static_cast<const char*>(span.data), std::memory_order_relaxed);
    fetchEnds_[used].store(total, std::memory_order_relaxed);
    ++used;
  }
  fetchNext_.store(0, std::memory_order_relaxed);
  fetchSpans_.store(used, std::memory_order_release);
}

std::int64_t ComputePool::evenChunk(std::int64_t count, std::int64_t grain) const noexcept {
  const std::int64_t threads = threadCount();
  grain = std::max<std::int64_t>(grain, 1);
  return wholeGrains((count + threads * 4 - 1) / (threads * 4), grain);
}

std::int64_t ComputePool::guidedChunk(std::int64_t left, std::int64_t grain) const noexcept {
  return std::min(left, wholeGrains(left / (threadCount() * 2), std::max<std::int64_t>(grain, 1)));
}

bool ComputePool::fetchSlice() {
  // A slice is short enough that a job starting meanwhile waits little.
  constexpr std::int64_t sliceBytes = 2048;
  const int spans = fetchSpans_.load(std::memory_order_acquire);
  if (spans == 0) return false;
  const std::int64_t total = fetchEnds_[spans - 1].load(std::memory_order_relaxed);
  if (fetchNext_.load(std::memory_order_relaxed) >= total) return false;
  std::int64_t at = fetchNext_.fetch_add(sliceBytes, std::memory_order_relaxed);
  if (at >= total) return false;
  const std::int64_t stop = std::min(total, at + sliceBytes);
  int span = 0;
  while (span < spans && fetchEnds_[span].load(std::memory_order_relaxed) <= at) ++span;
  while (at < stop && span < spans) {
    const std::int64_t spanEnd = fetchEnds_[span].load(std::memory_order_relaxed);
    const std::int64_t spanBegin = span == 0 ? 0 : fetchEnds_[span - 1].load(std::memory_order_relaxed);
    const char* data = fetchData_[span].load(std::memory_order_relaxed);
    const std::int64_t until = std::min(stop, spanEnd);
    for (std::int64_t byte = at; byte < until; byte += 64) __builtin_prefetch(data + (byte - spanBegin), 0, 3);
    at = until;
    ++span;
  }
  return true;
}

void ComputePool::wake() {
  if (sleepers_.load(std::memory_order_seq_cst) > 0) state_.notify_all();
}

namespace {
thread_local ComputePool::ChunkHint currentHint;
}  // namespace

ComputePool::ChunkHint ComputePool::chunkHint() noexcept { return currentHint; }

void ComputePool::runChunks() {
  const auto& job = *job_;
  const std::int64_t count = count_;
  const std::int64_t grain = grain_;
  if (!guided_) {
    // The next chunk is taken before this one runs while enough are left
    // for the others (a chunk held so is a chunk an idle thread can't take).
    const std::int64_t chunk = chunk_;
    const std::int64_t heldUntil = count - chunk * threadCount();
    std::int64_t begin = next_.fetch_add(chunk, std::memory_order_relaxed);
    while (begin < count) {
      const std::int64_t end = std::min(count, begin + chunk);
      const bool holdNext = end < heldUntil;
      const std::int64_t following = holdNext ? next_.fetch_add(chunk, std::memory_order_relaxed) : count;
      currentHint = following < count ? ChunkHint{begin, end, following, std::min(count, following + chunk)}
                                      : ChunkHint{begin, end, 0, 0};
      job(begin, end);
      currentHint = {};
      begin = holdNext ? following : next_.fetch_add(chunk, std::memory_order_relaxed);
    }
    return;
  }
  std::int64_t begin = next_.load(std::memory_order_relaxed);
  while (begin < count) {
    // Early chunks are long, the last ones a grain.
    const std::int64_t size = guidedChunk(count - begin, grain);
    if (next_.compare_exchange_weak(begin, begin + size, std::memory_order_relaxed)) {
      job(begin, begin + size);
      begin = next_.load(std::memory_order_relaxed);
    }
  }
}

void ComputePool::workerLoop() {
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t state =
        awaitWord(state_, sleepers_, [&](std::uint32_t value) { return generationOf(value, generationShift) != seen; },
                  [this] { return fetchSlice(); });
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generationOf(state, generationShift);
    // Join the job if it is still open; a worker that woke too late skips it.
    bool joined = false;
    while ((state & openBit) && generationOf(state, generationShift) == seen) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        joined = true;
        break;
      }
    }
    if (!joined) continue;
    runChunks();
    const std::uint32_t before = state_.fetch_sub(1, std::memory_order_seq_cst);
    if ((before & activeMask) == 1 && !(before & openBit)) wake();
  }
}

void ComputePool::parallelFor(std::int64_t count, std::int64_t grain,
                              const std::function<void(std::int64_t, std::int64_t)>& fn, Split split) {
  if (count <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t threads = threadCount();
  if (threads == 1 || count <= grain) {
    fn(0, count);
    return;
  }
  std::lock_guard call(callMutex_);
  job_ = &fn;
  count_ = count;
  grain_ = grain;
  // Even: a few chunks per thread even out uneven progress (and a busy
  // machine's descheduled worker).
  chunk_ = evenChunk(count, grain);
  guided_ = split == Split::guided;
  next_.store(0, std::memory_order_relaxed);
  const std::uint32_t generation = generationOf(state_.load(std::memory_order_relaxed), generationShift) + 1;
  state_.store((generation << generationShift) | openBit, std::memory_order_seq_cst);
  wake();
  runChunks();
  // Close the job to late joiners, then wait for those inside.
  state_.fetch_and(~openBit, std::memory_order_acq_rel);
  awaitWord(state_, sleepers_, [](std::uint32_t value) { return (value & activeMask) == 0; }, [] { return false; });
  job_ = nullptr;
}

}  // namespace brevanto::llm
