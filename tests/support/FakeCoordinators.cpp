#include "tests/support/FakeCoordinators.h"

#include <utility>

namespace brevanto::testing {

namespace {

std::string subscribeLine(std::string_view who, std::uint64_t ticket, std::uint64_t stored) {
  std::string line = std::string(who) + ".subscribe ticket=" + std::to_string(ticket);
  if (ticket <= stored) line += " refused";
  return line;
}

std::string describeClauses(const std::vector<ClauseConversion>& clauses) {
  std::string out = "[";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += '|';
    out += clauses[i].keys + ":" + clauses[i].text;
  }
  return out + "]";
}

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
    : transcript_(std::move(transcript)) {}

runtime::EventStream<CorrectionEvent> FakeCorrectionCoordinator::subscribe(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  transcript_->add(subscribeLine("correction", ticket, source_.subscriberTicket()));
  return source_.subscribe(ticket);
}

void FakeCorrectionCoordinator::onCompositionChanged(CompositionSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  transcript_->add("correction.onCompositionChanged id=" + std::to_string(snapshot.requestID) +
                   " composition=" + std::to_string(snapshot.compositionID) +
                   " hanzi=" + std::to_string(snapshot.hanziCount()) +
                   " clauses=" + describeClauses(snapshot.clauses) +
                   " overrides=" + describeOverrides(snapshot.overrides) +
                   " ended=" + (snapshot.endedClause ? "true" : "false") + " preceding=" +
                   snapshot.precedingContext + " painted=" + snapshot.paintedPreedit.beforeCaret +
                   "|" + snapshot.paintedPreedit.afterCaret);
  snapshots_.push_back(std::move(snapshot));
}

void FakeCorrectionCoordinator::cancelPending() {
  std::lock_guard lock(mutex_);
  transcript_->add("correction.cancelPending");
  ++cancels_;
}

std::vector<CompositionSnapshot> FakeCorrectionCoordinator::snapshots() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

std::uint64_t FakeCorrectionCoordinator::lastRequestID() const {
  std::lock_guard lock(mutex_);
  return snapshots_.empty() ? 0 : snapshots_.back().requestID;
}

std::size_t FakeCorrectionCoordinator::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

bool FakeCorrectionCoordinator::emit(CorrectionEvent event) {
  return source_.yield(std::move(event));
}

bool FakeCorrectionCoordinator::emitPartial(std::uint64_t requestID,
                                            std::map<std::int64_t, std::string> clauseTexts,
                                            LLMBackendID backend) {
  CorrectionEvent event;
  event.requestID = requestID;
  event.clauseTexts = std::move(clauseTexts);
  event.backend = backend;
  event.outcome = CorrectionOutcome::corrected;
  event.isFinal = false;
  return emit(std::move(event));
}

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
    : transcript_(std::move(transcript)) {}

runtime::EventStream<PolishEvent> FakePolishCoordinator::subscribe(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  transcript_->add(subscribeLine("polish", ticket, source_.subscriberTicket()));
  return source_.subscribe(ticket);
}

void FakePolishCoordinator::onRankSettled(PolishSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  transcript_->add("polish.onRankSettled id=" + std::to_string(snapshot.requestID) +
                   " text=" + snapshot.text + " hanzi=" + std::to_string(snapshot.hanziCount) +
                   " preceding=" + snapshot.precedingContext +
                   " following=" + snapshot.followingContext);
  snapshots_.push_back(std::move(snapshot));
}

void FakePolishCoordinator::cancelPending() {
  std::lock_guard lock(mutex_);
  transcript_->add("polish.cancelPending");
  ++cancels_;
}

std::vector<PolishSnapshot> FakePolishCoordinator::snapshots() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

std::uint64_t FakePolishCoordinator::lastRequestID() const {
  std::lock_guard lock(mutex_);
  return snapshots_.empty() ? 0 : snapshots_.back().requestID;
}

std::size_t FakePolishCoordinator::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

bool FakePolishCoordinator::emit(PolishEvent event) { return source_.yield(std::move(event)); }

bool FakePolishCoordinator::emitPolish(std::uint64_t requestID, std::optional<std::string> polished,
                                       std::optional<PolishOutcome> outcome, std::string styleID,
                                       LLMBackendID backend) {
  PolishEvent event;
  event.requestID = requestID;
  event.outcome = outcome.value_or(polished ? PolishOutcome::polished : PolishOutcome::declined);
  event.polished = std::move(polished);
  event.styleID = std::move(styleID);
  event.backend = backend;
  return emit(std::move(event));
}

// --- Completion -----------------------------------------------------------

FakeCompletionCoordinator::FakeCompletionCoordinator(std::shared_ptr<Transcript> transcript)
    : transcript_(std::move(transcript)) {}

runtime::EventStream<CompletionEvent> FakeCompletionCoordinator::subscribe(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  transcript_->add(subscribeLine("completion", ticket, source_.subscriberTicket()));
  return source_.subscribe(ticket);
}

void FakeCompletionCoordinator::onRankSettled(CompletionSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  transcript_->add("completion.onRankSettled id=" + std::to_string(snapshot.requestID) +
                   " text=" + snapshot.text + " hanzi=" + std::to_string(snapshot.hanziCount) +
                   " preceding=" + snapshot.precedingContext);
  snapshots_.push_back(std::move(snapshot));
}

void FakeCompletionCoordinator::cancelPending() {
  std::lock_guard lock(mutex_);
  transcript_->add("completion.cancelPending");
  ++cancels_;
}

std::vector<CompletionSnapshot> FakeCompletionCoordinator::snapshots() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

std::uint64_t FakeCompletionCoordinator::lastRequestID() const {
  std::lock_guard lock(mutex_);
  return snapshots_.empty() ? 0 : snapshots_.back().requestID;
}

std::size_t FakeCompletionCoordinator::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

bool FakeCompletionCoordinator::emit(CompletionEvent event) {
  return source_.yield(std::move(event));
}

bool FakeCompletionCoordinator::emitCompletion(std::uint64_t requestID,
                                               std::optional<std::string> completion,
                                               std::optional<CompletionOutcome> outcome,
                                               LLMBackendID backend) {
  CompletionEvent event;
  event.requestID = requestID;
  event.outcome =
      outcome.value_or(completion ? CompletionOutcome::completed : CompletionOutcome::declined);
  event.completion = std::move(completion);
  event.backend = backend;
  return emit(std::move(event));
}

}  // namespace brevanto::testing
