/*
 * Turns each snapshot a coordinator is handed into one line of text, and each scripted answer into
 * an event. Incoming calls build the line from the snapshot's fields and then pass both to
 * record(), which adds the coordinator's name and stores the snapshot. Outgoing calls fill an
 * event field by field and give it to emit(), so a test must have a live subscription before an
 * answer can arrive. The request number ties the two directions together: a test takes it from a
 * recorded snapshot and passes it back with the answer.
 */
#include "tests/support/FakeCoordinators.h"

#include <utility>

namespace brevanto::testing {

namespace {

// Two clauses with keys "ni" and "hao" come out as "[ni:你|hao:好]", and an empty list as "[]". The
// texts are not escaped, so a ':' or '|' inside one looks like a separator.
std::string describeClauses(const std::vector<ClauseConversion>& clauses) {
  std::string out = "[";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += '|';
    out += clauses[i].keys + ":" + clauses[i].text;
  }
  return out + "]";
}

// The map iterates by ascending index, so the line does not depend on the order of insertion:
// adding 2 and then 0 still gives "{0:A,2:B}".
std::string describeOverrides(const std::map<std::int64_t, std::string>& overrides) {
  std::string out = "{";
  bool first = true;
  for (const auto& [index, text] : overrides) {
    if (!first) out += ',';
    out += std::to_string(index) + ":" + text;
    first = false;
  }
  return out + "}";
}

}  // namespace

// --- Correction -----------------------------------------------------------

FakeCorrectionCoordinator::FakeCorrectionCoordinator(std::shared_ptr<Transcript> transcript)
    : ScriptedCoordinator("correction", std::move(transcript)) {}

void FakeCorrectionCoordinator::onCompositionChanged(CompositionSnapshot snapshot) {
  // The line is finished before the snapshot is moved into record(). Building it inside that call
  // would leave the order of reading and moving unspecified.
  const std::string line = "onCompositionChanged id=" + std::to_string(snapshot.requestID) +
                           " composition=" + std::to_string(snapshot.compositionID) +
                           " hanzi=" + std::to_string(snapshot.hanziCount()) +
                           " clauses=" + describeClauses(snapshot.clauses) +
                           " overrides=" + describeOverrides(snapshot.overrides) +
                           " ended=" + (snapshot.endedClause ? "true" : "false") + " preceding=" +
                           snapshot.precedingContext + " painted=" + snapshot.paintedPreedit.beforeCaret +
                           "|" + snapshot.paintedPreedit.afterCaret;
  record(line, std::move(snapshot));
}

bool FakeCorrectionCoordinator::emitPartial(std::uint64_t requestID,
                                            std::map<std::int64_t, std::string> clauseTexts,
                                            LLMBackendID backend) {
  CorrectionEvent event;
  event.requestID = requestID;
  event.clauseTexts = std::move(clauseTexts);
  event.backend = backend;
  // A partial has to carry some outcome although nothing is decided yet; isFinal is what tells it
  // from a final answer with the same outcome.
  event.outcome = CorrectionOutcome::corrected;
  event.isFinal = false;
  return emit(std::move(event));
}

// The clause texts go out as given whatever the outcome is, so a test can also script a
// combination such as a failure with texts.
bool FakeCorrectionCoordinator::emitFinal(std::uint64_t requestID, CorrectionOutcome outcome,
                                          std::map<std::int64_t, std::string> clauseTexts,
                                          LLMBackendID backend) {
  CorrectionEvent event;
  event.requestID = requestID;
  event.clauseTexts = std::move(clauseTexts);
  event.backend = backend;
  event.outcome = outcome;
  event.isFinal = true;
  return emit(std::move(event));
}

// --- Polish ---------------------------------------------------------------

FakePolishCoordinator::FakePolishCoordinator(std::shared_ptr<Transcript> transcript)
    : ScriptedCoordinator("polish", std::move(transcript)) {}

void FakePolishCoordinator::onRankSettled(PolishSnapshot snapshot) {
  const std::string line = "onRankSettled id=" + std::to_string(snapshot.requestID) + " text=" + snapshot.text +
                           " hanzi=" + std::to_string(snapshot.hanziCount) +
                           " preceding=" + snapshot.precedingContext + " following=" + snapshot.followingContext;
  record(line, std::move(snapshot));
}

bool FakePolishCoordinator::emitPolish(std::uint64_t requestID, std::optional<std::string> polished,
                                       std::optional<PolishOutcome> outcome, std::string styleID,
                                       LLMBackendID backend) {
  PolishEvent event;
  event.requestID = requestID;
  // A given outcome wins even when it contradicts the text. Without one, only the presence of the
  // text counts: an empty string that is present still makes `polished`, while nullopt makes
  // `declined`.
  event.outcome = outcome.value_or(polished ? PolishOutcome::polished : PolishOutcome::declined);
  event.polished = std::move(polished);
  event.styleID = std::move(styleID);
  event.backend = backend;
  return emit(std::move(event));
}

// --- Completion -----------------------------------------------------------

FakeCompletionCoordinator::FakeCompletionCoordinator(std::shared_ptr<Transcript> transcript)
    : ScriptedCoordinator("completion", std::move(transcript)) {}

void FakeCompletionCoordinator::onRankSettled(CompletionSnapshot snapshot) {
  const std::string line = "onRankSettled id=" + std::to_string(snapshot.requestID) + " text=" + snapshot.text +
                           " hanzi=" + std::to_string(snapshot.hanziCount) +
                           " preceding=" + snapshot.precedingContext;
  record(line, std::move(snapshot));
}

bool FakeCompletionCoordinator::emitCompletion(std::uint64_t requestID,
                                               std::optional<std::string> completion,
                                               std::optional<CompletionOutcome> outcome,
                                               LLMBackendID backend) {
  CompletionEvent event;
  event.requestID = requestID;
  // Follows the same rule as emitPolish: the explicit outcome first, then `completed` or
  // `declined` by whether a completion is present.
  event.outcome =
      outcome.value_or(completion ? CompletionOutcome::completed : CompletionOutcome::declined);
  event.completion = std::move(completion);
  event.backend = backend;
  return emit(std::move(event));
}

}  // namespace brevanto::testing
