/*
 * Hands out aligned buffers and keeps dropped ones in a process-wide list for reuse, guarded by
 * one mutex. Buffers carry no header, so the caller must give back the same byte count it asked
 * for: both the alignment and the match for reuse come from it.
 */
#include "llm/runtime/AlignedVector.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>

namespace brevanto::llm {

namespace {

std::size_t alignmentFor(std::size_t bytes) { return bytes < hugePageBytes ? cacheLineBytes : hugePageBytes; }

struct KeptBuffers {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, void*>> buffers;  // oldest first
  std::size_t bytes = 0;
};

KeptBuffers& kept() {
  static auto* buffers = new KeptBuffers;  // never destroyed: freed buffers may arrive during exit
  return *buffers;
}

}  // namespace

void* allocateBuffer(std::size_t bytes) {
  void* p = ::operator new(bytes, std::align_val_t{alignmentFor(bytes)});
  // Only advice: where the system has no transparent huge pages, small
  // pages serve as before.
  if (bytes >= hugePageBytes) (void)madvise(p, bytes & ~(hugePageBytes - 1), MADV_HUGEPAGE);
  return p;
}

void freeBuffer(void* p, std::size_t bytes) noexcept { ::operator delete(p, std::align_val_t{alignmentFor(bytes)}); }

void* takeRecycledBuffer(std::size_t bytes) {
  {
    KeptBuffers& k = kept();
    std::lock_guard lock(k.mutex);
    // Searched from the newest. Only an equal size matches, so a larger kept buffer is never cut
    // down.
    auto it = std::find_if(k.buffers.rbegin(), k.buffers.rend(), [&](const auto& b) { return b.first == bytes; });
    if (it != k.buffers.rend()) {
      void* p = it->second;
      k.bytes -= bytes;
      // A reverse iterator's base() lies one element further on; stepping once first makes it name
      // the found element.
      k.buffers.erase(std::next(it).base());
      return p;
    }
  }
  return allocateBuffer(bytes);
}

void recycleBuffer(void* p, std::size_t bytes) noexcept {
  KeptBuffers& k = kept();
  {
    std::lock_guard lock(k.mutex);
    // A buffer that doesn't fit is freed and no older one makes way. With 500 MB kept, 12 MB still
    // fits and 13 MB doesn't.
    if (k.bytes + bytes <= recycledBufferLimit) {
      try {
        // Before the count is raised, so a throw here leaves `bytes` correct.
        k.buffers.emplace_back(bytes, p);
        k.bytes += bytes;
        return;
      } catch (...) {
        // No room to note it: free it below.
      }
    }
  }
  freeBuffer(p, bytes);
}

void releaseRecycledBuffers() noexcept {
  std::vector<std::pair<std::size_t, void*>> buffers;
  {
    KeptBuffers& k = kept();
    std::lock_guard lock(k.mutex);
    // Swapped out so that the slow frees run without the lock.
    buffers.swap(k.buffers);
    k.bytes = 0;
  }
  for (const auto& [bytes, p] : buffers) freeBuffer(p, bytes);
}

std::size_t recycledBufferBytes() noexcept {
  KeptBuffers& k = kept();
  std::lock_guard lock(k.mutex);
  return k.bytes;
}

}  // namespace brevanto::llm
