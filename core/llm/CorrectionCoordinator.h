#pragma once

// What a typing session uses of the sentence-correction coordinator. An
// implementation runs its operations one at a time (an actor) and may be
// called from any thread; each call returns once the work is taken, never
// waiting for a model.

#include <cstdint>

#include "core/llm/CompositionSnapshot.h"
#include "core/llm/CorrectionEvent.h"
#include "platform/runtime/EventStream.h"

namespace brevanto {

class CorrectionCoordinator {
 public:
  virtual ~CorrectionCoordinator() = default;

  // A ticket larger than the stored one (0 at first) becomes the stored
  // ticket: the previous subscriber's stream is finished and every later
  // event goes to the new stream. Any other ticket gets a stream that is
  // already finished.
  virtual runtime::EventStream<CorrectionEvent> subscribe(std::uint64_t ticket) = 0;
  // Cancels the pass in flight, makes the snapshot's request the latest and
  // starts a debounced pass for it (unless it has too few Hanzi); the pass
  // streams partial events and one final event tagged with the request.
  virtual void onCompositionChanged(CompositionSnapshot snapshot) = 0;
  // Cancels the pass in flight and forgets the latest request.
  virtual void cancelPending() = 0;

 protected:
  CorrectionCoordinator() = default;
  CorrectionCoordinator(const CorrectionCoordinator&) = default;
  CorrectionCoordinator& operator=(const CorrectionCoordinator&) = default;
};

}  // namespace brevanto
