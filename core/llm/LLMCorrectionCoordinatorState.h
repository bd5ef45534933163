/*
 * Keeps two sets of data apart by lifetime. State holds what lasts from one request to the next:
 * the current provider and engine, the timing, the id of the newest request and two caches. Pass
 * holds the working values of one request, with its own shared ownership of the provider and the
 * engine, so both stay alive for that pass even after State is given others.
 */
#pragma once

// The coordinator's state and the working values of one pass: shared by the
// coordinator's source files only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LogArguments.h"

namespace brevanto {

struct LLMCorrectionCoordinator::State {
  std::shared_ptr<LLMCorrectionProvider> provider;
  std::shared_ptr<const CorrectionEngine> engine;
  LatticeConfig config;
  Duration debounce;
  Duration debounceCeiling;
  std::optional<double> serviceTimeEWMA;
  RichContextReader richContextRead;
  std::optional<CorrectionValidator> validator;
  runtime::TaskSlot inFlight;
  std::optional<std::uint64_t> latestRequestID;
  std::optional<RankTelemetry> lastRank;
  // A std::map iterates by key, not by age, so the order of insertion is kept in the vector below
  // it.
  std::map<SearchKey, std::vector<std::string>> searchCache;
  std::vector<SearchKey> searchCacheOrder;  // first insertion first
  std::optional<std::pair<std::uint64_t, RichContextAnswer>> richContextCache;
  runtime::EventStreamSource<CorrectionEvent> events;

  // With no latest request this is false for every id, including 0.
  bool isLatest(std::uint64_t requestID) const {
    return latestRequestID && *latestRequestID == requestID;
  }
};

// One pass: its copies of the provider and the engine, the plan and the
// working values of the clause work.
struct LLMCorrectionCoordinator::Pass {
  Pass(const CompositionSnapshot& snapshot_, std::shared_ptr<LLMCorrectionProvider> provider_,
       std::shared_ptr<const CorrectionEngine> engine_, CompositionPlan plan_)
      : snapshot(snapshot_),
        provider(std::move(provider_)),
        engine(std::move(engine_)),
        plan(std::move(plan_)) {}

  // A reference, not a copy: the snapshot given to the constructor must outlive the pass.
  const CompositionSnapshot& snapshot;
  std::shared_ptr<LLMCorrectionProvider> provider;
  std::shared_ptr<const CorrectionEngine> engine;
  CompositionPlan plan;

  std::string contextBefore;
  std::string contextAfter;
  std::string surroundingText;
  std::string contextSource;

  CompositionPlan::Readings readingsInForce;
  CompositionPlan::Readings landedTexts;
  std::int64_t modelTimeMs = 0;
  std::int64_t carriedWriteMs = 0;
  std::int64_t rankedCandidateCount = 0;
  std::optional<std::int64_t> lastChosenIndex;
  bool sawAgreement = false;
  bool sawDecline = false;

  std::uint64_t requestID() const { return snapshot.requestID; }
};

namespace coordinatorlog {

using logargs::id;
using logargs::n;
// The log needs a null-terminated string, which a string_view alone does not promise; this relies
// on rawValue returning views of whole literals.
inline const char* word(LLMBackendID backend) { return rawValue(backend).data(); }
inline const char* word(CorrectionOutcome outcome) { return rawValue(outcome).data(); }

}  // namespace coordinatorlog

}  // namespace brevanto
