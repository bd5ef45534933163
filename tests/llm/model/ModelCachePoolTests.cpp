/*
 * Checks that repeating and selecting cache rows gives the same result with a compute pool as
 * without one, by applying each step to two equal caches.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "llm/model/ModelCache.h"

namespace brevanto::llm {
namespace {

ModelCache twoRowCache() {
  ModelCache cache({LayerKind::fullAttention, LayerKind::linearAttention});
  LayerState attention;
  // All numbers differ, so a row copied to the wrong place shows up in the comparison.
  attention.keys = {{1, 2}, {3, 4}};
  attention.values = {{5, 6}, {7, 8}};
  cache.replaceState(0, attention);
  LayerState linear;
  linear.kind = LayerKind::linearAttention;
  linear.conv = RowBlock::fromRows({{9}, {10}});
  linear.recurrent = RowBlock::fromRows({{11, 12}, {13, 14}});
  cache.replaceState(1, linear);
  return cache;
}

void expectSameStates(const ModelCache& a, const ModelCache& b) {
  // This is fatal because the loop reads both caches by the same index.
  ASSERT_EQ(a.layerCount(), b.layerCount());
  for (std::size_t l = 0; l < a.layerCount(); ++l) {
    EXPECT_EQ(a.state(l).keys, b.state(l).keys) << l;
    EXPECT_EQ(a.state(l).values, b.state(l).values) << l;
    EXPECT_EQ(a.state(l).conv, b.state(l).conv) << l;
    EXPECT_EQ(a.state(l).recurrent, b.state(l).recurrent) << l;
  }
}

TEST(ModelCachePoolTest, ParallelRepeatAndTakeCopyAsTheSerialOnes) {
  ComputePool pool(3);
  ModelCache serial = twoRowCache();
  ModelCache parallel = twoRowCache();
  serial.repeat(3);
  parallel.repeat(3, &pool);
  expectSameStates(serial, parallel);
  // Six rows exist after the repeat, so 5 is the last; the list also repeats a row and breaks the
  // order.
  const std::vector<std::int64_t> keep = {5, 0, 5, 2};
  serial.take(keep);
  parallel.take(keep, &pool);
  expectSameStates(serial, parallel);
  EXPECT_EQ(parallel.batch(), 4);

  // Four rows remain, so 4 is one past the end, and it follows a valid index.
  const std::vector<std::int64_t> outside = {1, 4};
  EXPECT_THROW(parallel.take(outside, &pool), std::out_of_range);
  EXPECT_THROW(parallel.repeat(0, &pool), std::invalid_argument);
  expectSameStates(serial, parallel);  // a refused call changes nothing
}

}  // namespace
}  // namespace brevanto::llm
