#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/context/PaintedPreedit.h"
#include "core/engine/ConversionContext.h"
#include "core/engine/EngineResult.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

// What a session hands the correction coordinator for one numbered request.
// A copy: later edits never change a request in flight.
struct CompositionSnapshot {
  std::uint64_t requestID = 0;
  std::string precedingContext;  // painted marked text already removed
  std::vector<ClauseConversion> clauses;
  std::map<std::int64_t, std::string> overrides;  // clause index → model text
  std::uint64_t compositionID = 0;
  UserBoostOverlay overlay;
  bool endedClause = false;
  PaintedPreedit paintedPreedit;
  ConversionContext engineContext;

  // The Hanzi of all clauses.
  std::int64_t hanziCount() const {
    std::int64_t total = 0;
    for (const ClauseConversion& clause : clauses) total += clause.hanziCount;
    return total;
  }

  friend bool operator==(const CompositionSnapshot&, const CompositionSnapshot&) = default;
};

}  // namespace brevanto
