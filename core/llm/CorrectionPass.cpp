// The correction pass: debounce, plan, the two gates, the context, the
// write of a provider that writes before ranking, and the final step after
// the clause work (ClauseWork.cpp).

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LLMCorrectionCoordinatorState.h"

namespace brevanto {

using namespace coordinatorlog;

namespace {

CorrectionEvent finalEvent(std::uint64_t requestID, std::string engineBest,
                           std::optional<std::string> corrected,
                           std::map<std::int64_t, std::string> clauseTexts, LLMBackendID backend,
                           CorrectionOutcome outcome) {
  return CorrectionEvent{requestID,          engineBest, std::move(corrected), std::move(clauseTexts),
                         backend,            outcome,    true};
}

}  // namespace

// Every early return before the final step either delivers its own final event or leaves quietly
// because the pass was stopped or overtaken by a newer request. Stop is tested again after each
// step that can take time, so a cancelled pass does not go on to ask a model or report a result.
void LLMCorrectionCoordinator::runRanking(State& s, const CompositionSnapshot& snapshot,
                                          std::stop_token stop) {
  const std::uint64_t requestID = snapshot.requestID;
  const auto& log = BrevantoLog::rank();

  // 1. Wait.
  if (!snapshot.endedClause) {
    // The wait is worked out from the average service time, the base debounce and its ceiling. A
    // snapshot that ended a clause skips it and goes straight to planning.
    const Duration wait = adaptiveDebounce(s.serviceTimeEWMA, s.debounce, s.debounceCeiling);
    const bool waited = actor_->awaitUnlocked([&] { return clock_.sleepFor(wait, stop); });
    // An interrupted sleep ends the pass with no event and no telemetry, so lastRank still
    // describes an earlier pass.
    if (!waited) return;
  }

  // 2. Check and build.
  if (stop.stop_requested()) return;
  // The engine is a copy carrying this snapshot's context, and the plan and the later clause work
  // share it, so all scores of one pass rest on the same context. The engine held in the state is
  // unchanged.
  std::shared_ptr<const CorrectionEngine> passEngine = s.engine->withContext(snapshot.engineContext);
  Pass pass(snapshot, s.provider, passEngine,
            CompositionPlan(snapshot.clauses, snapshot.overrides, *passEngine, snapshot.overlay,
                            &LLMCorrectionCoordinator::nbestLimit));
  const CompositionPlan& plan = pass.plan;
  const LLMBackendID backend = pass.provider->id();
  const auto candidateCount = static_cast<std::int64_t>(plan.candidates().size());

  // 3. Single-candidate gate: nothing to choose from, and the text around
  // the caret is not even read.
  if (candidateCount <= 1) {
    log.notice("skip id=%llu reason=singleCandidate syllables=%ld candidates=%ld", id(requestID),
               n(plan.syllableCount()), n(candidateCount));
    // Telemetry is recorded even when the event below is withheld. The context length is 0 and the
    // accessibility flag false because no context has been read at this point.
    s.lastRank = RankTelemetry{CorrectionOutcome::singleCandidate, 0, candidateCount,
                               std::nullopt, 0, false};
    if (s.isLatest(requestID) && !stop.stop_requested()) {
      deliver(s, finalEvent(requestID, plan.baseText(), std::nullopt, {}, backend,
                            CorrectionOutcome::singleCandidate));
    }
    return;
  }

  // 4. Context.
  const RichContextAnswer rich = richContext(s, snapshot);
  if (stop.stop_requested()) return;
  switch (rich.kind) {
    case RichContextAnswer::Kind::read:
      // The surrounding text goes in front, parted by one space: surrounding "AB" and before "C"
      // give "AB C". An empty surrounding adds no space, so a field with no text at all leaves
      // contextBefore empty and the no-context gate below can still see that.
      pass.contextBefore = rich.context.surrounding.empty()
                               ? rich.context.before
                               : rich.context.surrounding + " " + rich.context.before;
      pass.contextAfter = rich.context.after;
      pass.surroundingText = rich.context.surrounding;
      pass.contextSource = "ax";
      break;
    case RichContextAnswer::Kind::unavailable:
      // Without a readable field the session's own preceding text stands in; this case fills in
      // nothing for the text after the caret.
      pass.contextBefore = snapshot.precedingContext;
      pass.contextSource = "imk";
      break;
    case RichContextAnswer::Kind::refused:
      // A refused field lends no text of its own to a model: not even what
      // the session read before the caret.
      pass.contextSource = "none";
      break;
  }

  // 5. No-context gate.
  if (plan.syllableCount() == 1 && pass.contextBefore.empty() && pass.contextAfter.empty()) {
    // One syllable with several candidates and no text on either side gives a model nothing to
    // judge by. A refused field with a single syllable ends here too, while two or more syllables
    // go on, since they give each other context.
    log.notice("skip id=%llu reason=noContext candidates=%ld", id(requestID), n(candidateCount));
    s.lastRank =
        RankTelemetry{CorrectionOutcome::noContext, 0, candidateCount, std::nullopt, 0, false};
    if (s.isLatest(requestID) && !stop.stop_requested()) {
      deliver(s, finalEvent(requestID, plan.baseText(), std::nullopt, {}, backend,
                            CorrectionOutcome::noContext));
    }
    return;
  }

  // Counts contextBefore only, including any surrounding text and the joining space; the text
  // after the caret is left out.
  const auto contextChars = static_cast<std::int64_t>(chartext::count(pass.contextBefore));
  const bool fromAccessibility = pass.contextSource == "ax";

  // 6. Write decision.
  if (pass.provider->writesBeforeRanking()) {
    // A missing validator or a plan that cannot be written does not end the pass: both only log
    // and fall through to the clause work.
    if (!s.validator) {
      log.error("backend %{public}s writes before ranking but no validator is wired — ranking only",
                word(backend));
    } else if (!plan.isWritable()) {
      log.notice("write id=%llu result=skipped reason=notWritable", id(requestID));
    } else {
      const CorrectionRequest request(requestID, pass.contextBefore, plan.rawPinyin(),
                                      plan.baseText(), plan.pinyin(),
                                      plan.writeCandidates(writeCandidateCount), "");
      log.notice(
          "write id=%llu backend=%{public}s syllables=%ld clauses=%ld contextLen=%ld "
          "contextSource=%{public}s",
          id(requestID), word(backend), n(plan.syllableCount()), n(plan.clauses().size()),
          n(contextChars), pass.contextSource.c_str());
      const auto started = latencyClock_.now();
      // The call uses only this local provider and the request built above, so nothing in the pass
      // or the shared state is touched while the model runs.
      auto provider = pass.provider;
      const std::optional<CorrectionResult> result =
          actor_->awaitUnlocked([&] { return provider->correct(request); });
      const std::int64_t t = elapsedMs(started);

      // 7. Write answer.
      if (stop.stop_requested()) return;
      // A newer request may have arrived during the call. The answer is then useless, but its
      // duration is a real measurement and still feeds the service time behind the debounce.
      if (!s.isLatest(requestID)) {
        feedServiceTime(s, t);
        log.notice("dropped id=%llu reason=superseded latencyMs=%ld", id(requestID), n(t));
        return;
      }
      // With no answer the pass goes on to rank clause by clause. The time spent is kept in the
      // pass instead of being fed here, so it is carried into the later steps.
      if (!result) {
        log.notice("write id=%llu result=declined latencyMs=%ld", id(requestID), n(t));
        pass.modelTimeMs = t;
        pass.carriedWriteMs = t;
      } else {
        // Normalising against the engine's sentence comes first, so that an extra closing mark
        // from the model does not make the landing fail.
        const std::string normalized =
            CorrectionPostProcessor::normalize(result->text, plan.baseText());
        const CompositionPlan::WriteLanding landing =
            plan.landWrite(normalized, *s.validator, result->backend);
        // A rejected text is treated like a missing one: its time is carried on and the clause
        // work starts from the plan's own readings.
        if (!landing.isAccepted()) {
          log.notice("write id=%llu result=rejected reason=%s latencyMs=%ld", id(requestID),
                     landing.rejection().text().c_str(), n(t));
          pass.modelTimeMs = t;
          pass.carriedWriteMs = t;
        } else {
          // An answer equivalent to the engine's sentence is reported as agreed, with no corrected
          // text and no clause texts, so the subscriber has nothing to replace. Any other accepted
          // answer carries both.
          const bool agreed = chartext::equivalent(normalized, plan.baseText());
          const CorrectionOutcome outcome =
              agreed ? CorrectionOutcome::agreed : CorrectionOutcome::written;
          log.notice(
              "outcome id=%llu result=%{public}s backend=%{public}s candidates=%ld latencyMs=%ld",
              id(requestID), word(outcome), word(backend), n(candidateCount), n(t));
          feedServiceTime(s, t);
          s.lastRank = RankTelemetry{outcome, t, candidateCount, std::nullopt, contextChars,
                                     fromAccessibility};
          deliver(s, finalEvent(requestID, plan.baseText(),
                                agreed ? std::nullopt : std::optional<std::string>(normalized),
                                agreed ? CompositionPlan::Readings{} : landing.clauseTexts(),
                                backend, outcome));
          return;
        }
      }
    }
  }

  // 8. Clause work.
  pass.readingsInForce = plan.currentReadings();
  // False from either step ends the pass without a final event from here. The deep search comes
  // after the sweep and runs only for a provider that searches clauses.
  if (!runSweep(s, pass, stop)) return;
  if (pass.provider->searchesClauses() && !runDeepSearch(s, pass, stop)) return;

  // 9. Final step.
  const CorrectionOutcome outcome = !pass.landedTexts.empty() ? CorrectionOutcome::corrected
                                    : pass.sawAgreement       ? CorrectionOutcome::agreed
                                    : pass.sawDecline         ? CorrectionOutcome::declined
                                                              : CorrectionOutcome::noContext;
  // One landed clause outweighs any agreement, and an agreement outweighs any decline: one landed
  // and two declined clauses count as corrected. If none of the three was recorded, the outcome is
  // noContext.
  log.notice("outcome id=%llu result=%{public}s sweep=done clauses=%ld landed=%ld latencyMs=%ld",
             id(requestID), word(outcome), n(plan.clauses().size()), n(pass.landedTexts.size()),
             n(pass.modelTimeMs));
  // Unlike the earlier exits, this reports the candidates that were ranked in the clause work, not
  // the number the plan holds.
  s.lastRank = RankTelemetry{outcome,          pass.modelTimeMs, pass.rankedCandidateCount,
                             pass.lastChosenIndex, contextChars,  fromAccessibility};
  std::optional<std::string> corrected;
  // The corrected sentence is built from all readings in force, while the event's clause map lists
  // only the clauses that landed in this pass.
  if (!pass.landedTexts.empty()) corrected = plan.text(pass.readingsInForce);
  deliver(s, finalEvent(requestID, plan.baseText(), std::move(corrected), pass.landedTexts, backend,
                        outcome));
}

}  // namespace brevanto
