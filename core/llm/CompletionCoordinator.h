#pragma once

// What a typing session uses of the completion coordinator. Operations run
// one at a time, may be called from any thread and return once the work is
// taken.

#include <cstdint>

#include "core/llm/CompletionEvent.h"
#include "core/llm/CompletionSnapshot.h"
#include "platform/runtime/EventStream.h"

namespace brevanto {

class CompletionCoordinator {
 public:
  virtual ~CompletionCoordinator() = default;

  // The ticket rule of the correction coordinator.
  virtual runtime::EventStream<CompletionEvent> subscribe(std::uint64_t ticket) = 0;
  // Cancels the task in flight, makes the snapshot's request the latest and,
  // when switched on with enough Hanzi, asks for one continuation, streamed
  // as one event tagged with the request.
  virtual void onRankSettled(CompletionSnapshot snapshot) = 0;
  // Cancels the task in flight and forgets the latest request.
  virtual void cancelPending() = 0;

 protected:
  CompletionCoordinator() = default;
  CompletionCoordinator(const CompletionCoordinator&) = default;
  CompletionCoordinator& operator=(const CompletionCoordinator&) = default;
};

}  // namespace brevanto
