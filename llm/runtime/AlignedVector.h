#pragma once

// Buffers for the kernels' vector loads: whole cache lines from the start
// (a 64-byte load that straddles two lines costs two, about a tenth of the
// bandwidth a decoding step streams its weights at), and growth that does
// not zero what the caller is about to overwrite anyway.
//
// Buffers of 2 MB and more start on a huge-page boundary and ask for huge
// pages: a fresh 4 KB page costs about 15 µs to fault in on the machines we
// measure on, and the recurrent state of one scoring batch is hundreds of
// megabytes. State buffers are also recycled (RecycledVector): each scoring
// call builds and drops a batch of them, and the system's allocator would
// hand the memory back and fault it in again every time.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace brevanto::llm {

inline constexpr std::size_t cacheLineBytes = 64;
inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;
// Kept for reuse at most; past it a dropped buffer goes back to the system.
inline constexpr std::size_t recycledBufferLimit = std::size_t{512} << 20;

void* allocateBuffer(std::size_t bytes);
void freeBuffer(void* p, std::size_t bytes) noexcept;
// A kept buffer of exactly `bytes` (contents left over), or a new one.
void* takeRecycledBuffer(std::size_t bytes);
void recycleBuffer(void* p, std::size_t bytes) noexcept;
// Returns every kept buffer to the system (a model unloads).
void releaseRecycledBuffers() noexcept;
std::size_t recycledBufferBytes() noexcept;

template <typename T, bool Recycled>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() = default;
  template <typename U>
  explicit BufferAllocator(const BufferAllocator<U, Recycled>&) noexcept {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(Recycled && bytes >= hugePageBytes ? takeRecycledBuffer(bytes) : allocateBuffer(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (Recycled && bytes >= hugePageBytes) {
      recycleBuffer(p, bytes);
    } else {
      freeBuffer(p, bytes);
    }
  }
  // resize() leaves new elements default-initialised: indeterminate for
  // numbers, which every user writes before it reads.
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  struct rebind {
    using other = BufferAllocator<U, Recycled>;
  };
  bool operator==(const BufferAllocator&) const = default;
};

// Rows that grow by appending, as a cache's keys and values do one position
// at a time: from 64 KB their capacity is a power of two and recycled, so a
// cache fills the pages its predecessor faulted in instead of faulting in a
// fresh one every few positions.
template <typename T>
struct GrowingRowAllocator {
  using value_type = T;
  static constexpr std::size_t recycledFrom = std::size_t{64} << 10;
  GrowingRowAllocator() = default;
  template <typename U>
  explicit GrowingRowAllocator(const GrowingRowAllocator<U>&) noexcept {}
  static std::size_t classBytes(std::size_t n) {
    std::size_t bytes = recycledFrom;
    while (bytes < n * sizeof(T)) bytes *= 2;
    return bytes;
  }
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < recycledFrom) return static_cast<T*>(allocateBuffer(n * sizeof(T)));
    return static_cast<T*>(takeRecycledBuffer(classBytes(n)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < recycledFrom) {
      freeBuffer(p, n * sizeof(T));
    } else {
      recycleBuffer(p, classBytes(n));
    }
  }
  template <typename U>
  struct rebind {
    using other = GrowingRowAllocator<U>;
  };
  bool operator==(const GrowingRowAllocator&) const = default;
};

template <typename T>
using AlignedAllocator = BufferAllocator<T, false>;
template <typename T>
using AlignedVector = std::vector<T, BufferAllocator<T, false>>;
template <typename T>
using RecycledVector = std::vector<T, BufferAllocator<T, true>>;
template <typename T>
using GrowingRow = std::vector<T, GrowingRowAllocator<T>>;

}  // namespace brevanto::llm
