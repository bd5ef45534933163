#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/ConversionContext.h"
#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineResult.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/engine/CandidateEngine.h"

namespace brevanto {

// The conversion engine behind the session's CandidateEngine: one per
// process, shared by every session. It keeps the engine as handed in and a
// copy carrying the caret context in force, and converts with the copy.
// Main thread only; no locks.
class ConversionCandidateEngine final : public CandidateEngine {
 public:
  explicit ConversionCandidateEngine(ConversionEngine engine);

  ConversionCandidateEngine(const ConversionCandidateEngine&) = delete;
  ConversionCandidateEngine& operator=(const ConversionCandidateEngine&) = delete;

  EngineResult recompute(std::string_view rawKeys, const UserBoostOverlay& overlay) override;
  EngineResult recompute(const std::vector<CompositionSegment>& segments,
                         const UserBoostOverlay& overlay) override;

  // Always present: the configured characters before and after the caret.
  std::pair<std::int64_t, std::int64_t> contextWindow() const override;
  // Replaces the context as a whole, built with the plain engine so nothing
  // of the previous context carries over; two empty texts restore none.
  void updateContext(std::string_view before, std::string_view after) override;
  const ConversionContext& conversionContext() const override;

  // The engine as handed in; its context is never changed.
  const ConversionEngine& engine() const noexcept { return engine_; }

 private:
  ConversionEngine engine_;
  // engine_ with the context in force; both change together in updateContext.
  ConversionEngine contextual_;
  ConversionContext conversionContext_;
};

}  // namespace brevanto
