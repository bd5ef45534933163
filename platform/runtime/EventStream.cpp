/*
 * Draws tickets from one atomic counter, the first already above a new source's stored 0.
 */
#include "platform/runtime/EventStream.h"

#include <atomic>

namespace brevanto::runtime {

std::uint64_t nextSubscriptionTicket() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

}  // namespace brevanto::runtime
