/*
 * Serves the session interface from two engines: both recompute forms convert with the contextual
 * copy at focus 0, and updateContext replaces that copy. A context therefore holds for each later
 * recompute until the next updateContext.
 */
#include "core/engine/ConversionCandidateEngine.h"

#include <span>
#include <utility>

namespace brevanto {

// contextual_ copies engine_, not the moved-from parameter, so engine_ must stay declared before
// it.
ConversionCandidateEngine::ConversionCandidateEngine(ConversionEngine engine)
    : engine_(std::move(engine)), contextual_(engine_), conversionContext_(ConversionContext::none()) {}

EngineResult ConversionCandidateEngine::recompute(std::string_view rawKeys,
                                                  const UserBoostOverlay& overlay) {
  const CompositionSegment segment = CompositionSegment::keys(std::string(rawKeys));
  return contextual_.convert(std::span<const CompositionSegment>(&segment, 1), overlay, 0);
}

EngineResult ConversionCandidateEngine::recompute(const std::vector<CompositionSegment>& segments,
                                                  const UserBoostOverlay& overlay) {
  return contextual_.convert(segments, overlay, 0);
}

std::pair<std::int64_t, std::int64_t> ConversionCandidateEngine::contextWindow()
    const {
  const LatticeConfig& config = engine_.config();
  return {config.contextBeforeChars, config.contextAfterChars};
}

void ConversionCandidateEngine::updateContext(std::string_view before, std::string_view after) {
  // Built in full before anything is replaced, so a throw leaves the old pair.
  ConversionContext context =
      before.empty() && after.empty() ? ConversionContext::none() : engine_.context(before, after);
  // withContext takes its argument by value, so `context` is copied here and still whole for the
  // move below; in the reverse order the copy would receive a moved-from context.
  contextual_ = engine_.withContext(context);
  conversionContext_ = std::move(context);
}

const ConversionContext& ConversionCandidateEngine::conversionContext() const {
  return conversionContext_;
}

}  // namespace brevanto
