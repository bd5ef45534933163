#include "llm/runtime/AlignedVector.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace brevanto::llm {
namespace {

TEST(AlignedVectorTest, BuffersStartOnWholeLinesAndLargeOnesOnHugePages) {
  for (std::size_t count : {1u, 17u, 1000u}) {
    AlignedVector<float> small(count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % cacheLineBytes, 0u) << count;
  }
  AlignedVector<float> large(hugePageBytes / sizeof(float) + 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % hugePageBytes, 0u);
}

// A dropped state buffer comes back for the next request of its size (the
// next scoring call), other sizes get their own, and releasing empties the
// store; past the limit a dropped buffer is not kept.
TEST(AlignedVectorTest, LargeRecycledBuffersAreReusedUntilReleased) {
  releaseRecycledBuffers();
  const std::size_t count = hugePageBytes / sizeof(float) * 2;
  const float* first = nullptr;
  {
    RecycledVector<float> state(count, 1.0f);
    first = state.data();
  }
  EXPECT_EQ(recycledBufferBytes(), count * sizeof(float));
  {
    RecycledVector<float> other(count + 16);
    EXPECT_NE(other.data(), first);
    RecycledVector<float> again(count);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(recycledBufferBytes(), 0u);
  }
  EXPECT_EQ(recycledBufferBytes(), (2 * count + 16) * sizeof(float));
  releaseRecycledBuffers();
  EXPECT_EQ(recycledBufferBytes(), 0u);

  {
    std::vector<RecycledVector<float>> many;
    const std::size_t each = recycledBufferLimit / 4 / sizeof(float);
    for (int i = 0; i < 5; ++i) many.emplace_back(each);
  }
  EXPECT_LE(recycledBufferBytes(), recycledBufferLimit);
  releaseRecycledBuffers();
  // Small buffers are the system allocator's to reuse.
  { RecycledVector<float> small(100); }
  EXPECT_EQ(recycledBufferBytes(), 0u);
}

// A cache row grows a position at a time; once past 64 KB its buffers are
// recycled by size class, so the next cache's rows grow into the pages the
// last one faulted in.
TEST(AlignedVectorTest, GrowingRowsReuseTheBuffersOfDroppedOnes) {
  releaseRecycledBuffers();
  auto grow = [](GrowingRow<float>& row) {
    for (int i = 0; i < 50000; ++i) row.push_back(static_cast<float>(i));
  };
  const float* last = nullptr;
  {
    GrowingRow<float> row;
    grow(row);
    last = row.data();
    EXPECT_EQ(row[49999], 49999.0f);
  }
  EXPECT_GE(recycledBufferBytes(), 50000 * sizeof(float));
  GrowingRow<float> next;
  grow(next);
  EXPECT_EQ(next.data(), last);
  EXPECT_EQ(next[12345], 12345.0f);
  releaseRecycledBuffers();
  { GrowingRow<float> small(100); }
  EXPECT_EQ(recycledBufferBytes(), 0u);
}

}  // namespace
}  // namespace brevanto::llm
