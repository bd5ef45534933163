#pragma once

// The conversion engine as a typing session sees it. The defaults are those
// of an engine that wants no context.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/ConversionContext.h"
#include "core/engine/EngineResult.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

class CandidateEngine {
 public:
  virtual ~CandidateEngine() = default;

  // Converts a composition given as one key string.
  virtual EngineResult recompute(std::string_view rawKeys, const UserBoostOverlay& overlay) = 0;
  // Converts a composition given as key and literal segments.
  virtual EngineResult recompute(const std::vector<CompositionSegment>& segments,
                                 const UserBoostOverlay& overlay) = 0;

  // How many characters before and after the caret the engine wants; a
  // count below 1 means none on that side.
  virtual std::pair<std::int64_t, std::int64_t> contextWindow() const { return {0, 0}; }
  // Hands the engine the text around the caret; an engine without context
  // ignores it.
  virtual void updateContext(std::string_view before, std::string_view after) {
    static_cast<void>(before);
    static_cast<void>(after);
  }
  // The context term in force.
  virtual const ConversionContext& conversionContext() const { return ConversionContext::none(); }

 protected:
  CandidateEngine() = default;
  CandidateEngine(const CandidateEngine&) = default;
  CandidateEngine& operator=(const CandidateEngine&) = default;
};

}  // namespace brevanto
