#pragma once

// Steps of the engine's edge building that its own sources share and its
// tests check one by one; not part of ConversionEngine's interface.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/SpanEdge.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto::EngineInternals {

// Every lexicon and overlay word of one span, unranked.
std::vector<SpanEdge> spanEdges(const ConversionEngine& engine, std::int64_t start,
                                std::int64_t end, std::string_view key,
                                const UserBoostOverlay& overlay);
// The best max(limit, 1) edges of spanEdges, in the edge order.
std::vector<SpanEdge> topSpanEdges(const ConversionEngine& engine, std::int64_t start,
                                   std::int64_t end, std::string_view key,
                                   const UserBoostOverlay& overlay, std::int64_t limit);
// The best one-character word of a two-key code, on the span 0 ..< 2.
std::optional<SpanEdge> bestSingleCharEdge(const ConversionEngine& engine, std::string_view code,
                                           const UserBoostOverlay& overlay, double logN);

}  // namespace brevanto::EngineInternals
