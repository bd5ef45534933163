#pragma once

// What a typing session uses of the polish coordinator. Operations run one
// at a time, may be called from any thread and return once the work is
// taken.

#include <cstdint>

#include "core/llm/PolishEvent.h"
#include "core/llm/PolishSnapshot.h"
#include "platform/runtime/EventStream.h"

namespace brevanto {

class PolishCoordinator {
 public:
  virtual ~PolishCoordinator() = default;

  // The ticket rule of the correction coordinator.
  virtual runtime::EventStream<PolishEvent> subscribe(std::uint64_t ticket) = 0;
  // Cancels the task in flight, makes the snapshot's request the latest and,
  // when switched on with enough Hanzi and a text, asks for one rewrite,
  // streamed as one event tagged with the request.
  virtual void onRankSettled(PolishSnapshot snapshot) = 0;
  // Cancels the task in flight and forgets the latest request.
  virtual void cancelPending() = 0;

 protected:
  PolishCoordinator() = default;
  PolishCoordinator(const PolishCoordinator&) = default;
  PolishCoordinator& operator=(const PolishCoordinator&) = default;
};

}  // namespace brevanto
