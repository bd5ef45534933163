// The clause work of the correction pass: the ranking sweep from the last
// clause to the first, then, for a provider that searches clauses, the deep
// clause search with its cache.

#include <algorithm>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LLMCorrectionCoordinatorState.h"
#include "core/scheme/PunctuationTable.h"

namespace brevanto {

using namespace coordinatorlog;

namespace {

// True for empty text as well, which runSweep() relies on for a clause with nothing after it.
bool onlyClauseSeparators(std::string_view text) {
  const auto& separators = PunctuationTable::clauseSeparators();
  for (std::string_view c : chartext::characters(text)) {
    if (!separators.contains(c)) return false;
  }
  return true;
}

// A provider's index is used only when it names one of the candidates.
bool isValidIndex(const std::optional<RankingResult>& result, std::size_t candidates) {
  return result && result->bestIndex >= 0 &&
         static_cast<std::size_t>(result->bestIndex) < candidates;
}

}  // namespace

void LLMCorrectionCoordinator::landChoice(State& s, Pass& pass, const CompositionClause& clause,
                                          const std::string& choice, std::int64_t bestIndex) {
  // Recorded before the event is built, because the event's full text is composed from
  // readingsInForce and has to include this choice. Rankings made later in the pass read the same
  // map.
  pass.readingsInForce[clause.index] = choice;
  pass.landedTexts[clause.index] = clause.text(choice);
  pass.lastChosenIndex = bestIndex;
  deliver(s, CorrectionEvent{pass.requestID(), pass.plan.baseText(),
                             pass.plan.text(pass.readingsInForce),
                             {{clause.index, clause.text(choice)}},
                             pass.provider->id(),
                             CorrectionOutcome::corrected,
                             false});
}

// Returns false when the pass was stopped or superseded, and true when it got through the clauses,
// even if nothing changed. Rankings are built from the readings in force, so a choice landed for a
// later clause is known when the ones before it are ranked.
bool LLMCorrectionCoordinator::runSweep(State& s, Pass& pass, std::stop_token stop) {
  const auto& log = BrevantoLog::rank();
  const std::uint64_t requestID = pass.requestID();
  const LLMBackendID backend = pass.provider->id();
  const std::vector<CompositionClause> clauses = pass.plan.clauses();
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    const CompositionClause& clause = *it;
    if (clause.readings.size() < 2) continue;
    const CompositionPlan::ClauseRanking ranking =
        pass.plan.clauseRanking(clause, pass.readingsInForce);
    const std::string clausePreceding = pass.contextBefore + ranking.before;
    const std::string clauseFollowing = ranking.after + pass.contextAfter;
    // A lone syllable with no text around it but separators gives the provider nothing to judge
    // by, so the call is saved. contextAfter is tested apart from ranking.after because the latter
    // may hold separators and still qualify.
    if (clause.syllableCount == 1 && clausePreceding.empty() && pass.contextAfter.empty() &&
        onlyClauseSeparators(ranking.after)) {
      continue;
    }
    log.notice(
        "request id=%llu backend=%{public}s clause=%ld of=%ld syllables=%ld candidates=%ld "
        "contextLen=%ld surroundingLen=%ld followingLen=%ld contextSource=%{public}s",
        id(requestID), word(backend), n(clause.index), n(clauses.size()), n(clause.syllableCount),
        n(ranking.candidates.size()), n(chartext::count(clausePreceding)),
        n(chartext::count(pass.surroundingText)), n(chartext::count(clauseFollowing)),
        pass.contextSource.c_str());
    const RankingRequest request{requestID,        clausePreceding,    clauseFollowing,
                                 clause.rawPinyin, ranking.candidates, clause.pinyin};
    const auto started = latencyClock_.now();
    auto provider = pass.provider;
    // The pass may be stopped or replaced while this call runs, so the checks for both have to
    // come after it.
    const std::optional<RankingResult> result =
        actor_->awaitUnlocked([&] { return provider->rank(request); });
    const std::int64_t d = elapsedMs(started);

    // Sampled before any check, so a cancelled rank still counts.
    feedServiceTime(s, d + pass.carriedWriteMs);
    // Cleared once counted, so the carried time goes into a single sample: the first clause
    // ranked. modelTimeMs leaves it out.
    pass.carriedWriteMs = 0;
    pass.modelTimeMs += d;
    pass.rankedCandidateCount += static_cast<std::int64_t>(ranking.candidates.size());
    if (stop.stop_requested()) return false;
    if (!s.isLatest(requestID)) {
      log.notice("dropped id=%llu reason=superseded latencyMs=%ld", id(requestID), n(d));
      return false;
    }
    if (!isValidIndex(result, ranking.candidates.size())) {
      log.notice("outcome id=%llu clause=%ld result=declined backend=%{public}s latencyMs=%ld",
                 id(requestID), n(clause.index), word(backend), n(d));
      // A decline concerns this clause alone: its reading stays and the sweep goes on.
      pass.sawDecline = true;
      continue;
    }
    const std::int64_t b = result->bestIndex;
    const std::string choice = ranking.candidates[static_cast<std::size_t>(b)].text;
    // The candidates need not be in the order of clause.readings, so the choice is looked up again
    // by text. The result serves the log only and stays 0 when nothing matches.
    std::int64_t readingIndex = 0;
    for (std::size_t i = 0; i < clause.readings.size(); ++i) {
      if (chartext::equivalent(clause.readings[i].text, choice)) {
        readingIndex = static_cast<std::int64_t>(i);
        break;
      }
    }
    log.notice(
        "outcome id=%llu clause=%ld result=%{public}s backend=%{public}s bestIndex=%ld "
        "readingIndex=%ld winner>=8=%{bool}d latencyMs=%ld",
        id(requestID), n(clause.index), b != 0 ? "corrected" : "agreed", word(backend), n(b),
        n(readingIndex), readingIndex >= 8 ? 1 : 0, n(d));
    // Candidate 0 is the reading already in force, so agreement changes nothing and sends no
    // event.
    if (b == 0) {
      pass.sawAgreement = true;
      continue;
    }
    landChoice(s, pass, clause, choice, b);
  }
  return true;
}

// For each clause that can be searched, the provider proposes texts, the engine scores them, and
// the provider then ranks them against the current reading. The return value means the same as in
// runSweep(), but no service time is fed and no agreement or decline is noted.
bool LLMCorrectionCoordinator::runDeepSearch(State& s, Pass& pass, std::stop_token stop) {
  const auto& log = BrevantoLog::rank();
  const std::uint64_t requestID = pass.requestID();
  const std::vector<CompositionClause> clauses = pass.plan.clauses();
  for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
    const CompositionClause& clause = *it;
    auto allowed = searchSyllables(clause, *pass.engine, pass.snapshot.overlay);
    if (!allowed) continue;
    const CompositionPlan::ClauseRanking ranking =
        pass.plan.clauseRanking(clause, pass.readingsInForce);
    const std::string clausePreceding = pass.contextBefore + ranking.before;
    const NBestCandidate& current = ranking.candidates.front();
    // The following text is not part of the key because the search request does not carry it; it
    // matters only to the ranking below.
    const SearchKey key{clausePreceding, clause.rawPinyin};

    std::optional<std::vector<std::string>> results;
    std::int64_t searchMs = 0;
    // On a hit no provider search runs, so searchMs stays 0 in the log and the model time does not
    // grow.
    if (auto cached = s.searchCache.find(key); cached != s.searchCache.end()) {
      results = cached->second;
    } else {
      ClauseSearchRequest request;
      request.requestID = requestID;
      request.precedingContext = clausePreceding;
      request.syllables = std::move(*allowed);
      request.beamWidth = searchBeamWidth;
      request.results = searchResults;
      const auto started = latencyClock_.now();
      auto provider = pass.provider;
      results = actor_->awaitUnlocked([&] { return provider->searchClause(request); });
      searchMs = elapsedMs(started);
      pass.modelTimeMs += searchMs;
      // Comes before the cache is written, so a stopped or outdated pass stores nothing.
      if (stop.stop_requested() || !s.isLatest(requestID)) return false;
      // A search that gave no result is not remembered and will be tried again; an empty list is
      // remembered.
      if (results) rememberSearch(s, *results, key);
    }

    // Both pathScore() calls below get this same flag, so the current text and the new ones are
    // scored on equal terms.
    const bool continues = clause.index == 0;
    std::vector<NBestCandidate> deepCandidates;
    const auto currentScore =
        pass.engine->pathScore(current.text, clause.rawPinyin, pass.snapshot.overlay, continues);
    // The current reading goes first, so that index 0 means "keep it" here too. If the engine
    // cannot score it, its score from the ranking stands in.
    deepCandidates.push_back(NBestCandidate{current.text, currentScore.value_or(current.score), {}});
    if (results) {
      for (const std::string& text : *results) {
        const bool listed =
            std::any_of(deepCandidates.begin(), deepCandidates.end(),
                        [&](const NBestCandidate& c) { return chartext::equivalent(c.text, text); });
        // Skips texts equivalent to the current one or to one already added, and the next step
        // drops those without a score. With current A and results A, B, B, C, where C has no
        // score, the list is A, B and the log says new=1.
        if (listed) continue;
        if (auto score =
                pass.engine->pathScore(text, clause.rawPinyin, pass.snapshot.overlay, continues)) {
          deepCandidates.push_back(NBestCandidate{text, *score, {}});
        }
      }
    }
    // found=-1 means the search gave no result, while 0 means it gave an empty list.
    log.notice("search id=%llu clause=%ld found=%ld new=%ld latencyMs=%ld", id(requestID),
               n(clause.index), results ? n(results->size()) : -1L, n(deepCandidates.size() - 1),
               n(searchMs));
    // With the current reading alone there is nothing to rank, so the second provider call is
    // saved.
    if (deepCandidates.size() < 2) continue;

    const RankingRequest request{requestID,        clausePreceding, ranking.after + pass.contextAfter,
                                 clause.rawPinyin, deepCandidates,  clause.pinyin};
    const auto started = latencyClock_.now();
    auto provider = pass.provider;
    const std::optional<RankingResult> result =
        actor_->awaitUnlocked([&] { return provider->rank(request); });
    pass.modelTimeMs += elapsedMs(started);
    pass.rankedCandidateCount += static_cast<std::int64_t>(deepCandidates.size());
    if (stop.stop_requested() || !s.isLatest(requestID)) return false;
    // A decline and a vote for the current reading end alike: the clause stays as the sweep left
    // it.
    if (!isValidIndex(result, deepCandidates.size()) || result->bestIndex == 0) continue;
    const std::int64_t b = result->bestIndex;
    log.notice("outcome id=%llu clause=%ld result=corrected pass=deep bestIndex=%ld", id(requestID),
               n(clause.index), n(b));
    // May land on a clause the sweep already corrected; the new choice then replaces the old one
    // and sends another event. The index now refers to deepCandidates, not to the sweep's list.
    landChoice(s, pass, clause, deepCandidates[static_cast<std::size_t>(b)].text, b);
  }
  return true;
}

}  // namespace brevanto
