// Conversion and rendering after every edit, the choices in the candidate
// window, and every way a composition is committed.

#include "core/session/InputSession.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

std::string tailWord(const EngineResult& result) {
  return result.tailCandidate ? result.tailCandidate->word : std::string();
}

// The last `count` characters of `text`.
std::string lastCharacters(std::string_view text, std::int64_t count) {
  const std::vector<std::string_view> characters = platform::graphemeClusters(text);
  // Clamped to the length of the text: 3 characters with a count of 5 give keep 3, and the loop
  // starts at index 0 instead of wrapping below it.
  const std::size_t keep = std::min(characters.size(), static_cast<std::size_t>(count));
  std::string out;
  for (std::size_t i = characters.size() - keep; i < characters.size(); ++i) out += characters[i];
  return out;
}

}  // namespace

std::string InputSession::recommendedText(const EngineResult& result) const {
  return result.stitched(std::nullopt, clauseCorrections_) + tailWord(result);
}

void InputSession::noteEmitted(std::string_view text) {
  const std::vector<std::string_view> characters = platform::graphemeClusters(text);
  if (characters.empty()) {
    lastEmitted_.reset();
  } else {
    // markForCommit() reads this one character later: after a commit ending in "3", a "." typed
    // with nothing composed stays ASCII.
    lastEmitted_ = std::string(characters.back());
  }
  literalMarkArmed_.reset();
}

// --- Conversion and rendering ---

void InputSession::recomputeAndRender() {
  ++editRevision_;
  // The client's text is read when no context is held yet; after a partial pick,
  // extendEngineContext() adds to the held one instead.
  if (!engineContext_) readEngineContext();
  const UserBoostOverlay overlay = deps_.overlayProvider();
  EngineResult r = deps_.engine->recompute(engineSegments(), overlay);

  // Moved aside before the new result takes its place, because the check of the overrides below
  // compares the two.
  std::optional<EngineResult> previous = std::move(lastResult_);
  lastResult_ = std::move(r);
  const EngineResult& result = *lastResult_;

  // An override lives on only while its clause is settled: never the last
  // clause, and the same keys and engine text as in the previous result.
  const auto clauseCount = static_cast<std::int64_t>(result.clauses.size());
  std::erase_if(clauseCorrections_, [&](const auto& entry) {
    const std::int64_t i = entry.first;
    // With 3 clauses, entries 0 and 1 can survive and entry 2 goes. Without a previous result
    // there is nothing to compare with, so every entry goes.
    if (i < 0 || i >= clauseCount - 1 || !previous) return true;
    if (i >= static_cast<std::int64_t>(previous->clauses.size())) return true;
    const auto index = static_cast<std::size_t>(i);
    const ClauseConversion& before = previous->clauses[index];
    const ClauseConversion& now = result.clauses[index];
    return before.keys != now.keys || before.text != now.text;
  });

  const std::string recommended = recommendedText(result);
  const bool correcting = correctionAvailable() && result.hanziCount >= deps_.minCharsForLLM;
  Slot1State slot1 = Slot1State::unavailable();
  if (correcting) {
    // While a correction may still come, the slot shows the present text as computing. Otherwise
    // surviving overrides are enough to show it as landed, and with neither the slot stays
    // unavailable.
    slot1 = Slot1State::computing(recommended);
  } else if (!clauseCorrections_.empty()) {
    slot1 = Slot1State::landed(recommended);
  }

  const bool polishOn = deps_.polishCoordinator && deps_.polishEnabled && deps_.polishEnabled() &&
                        result.hanziCount >= deps_.minHanziForPolish;
  const bool completionOn = deps_.completionCoordinator && deps_.completionEnabled &&
                            deps_.completionEnabled() && result.hanziCount >= 4;
  // Both rows follow the correction: a row that is switched on waits as computing while a
  // correction is possible and is declined when none is. The switches are asked again on each
  // recompute, so a changed setting shows at the next edit.
  const PolishRowState polish = !polishOn    ? PolishRowState::disabled()
                                : correcting ? PolishRowState::computing()
                                             : PolishRowState::declined();
  const CompletionRowState completion = !completionOn ? CompletionRowState::disabled()
                                        : correcting  ? CompletionRowState::computing()
                                                      : CompletionRowState::declined();

  std::vector<Candidate> words = result.focusCandidates;
  // Appended last, so its place in words equals focusCandidates.size(), the index
  // englishCandidate() gives it. The indexes of the engine's own candidates stay valid for
  // selectCandidate().
  if (auto english = englishCandidate(result)) words.push_back(std::move(*english));

  const std::string tail = tailWord(result);
  lastModel_.emplace(std::move(slot1), result.engineBest + tail, std::move(words), 0, polish,
                     completion, tail);

  if (auto live = liveClient()) live->setPreedit(result.preeditDisplay, result.preeditCursor);
  deps_.renderer->show(*lastModel_, caretRect());
}

void InputSession::readEngineContext() {
  const auto [b, a] = deps_.engine->contextWindow();
  auto live = liveClient();
  EngineContext context;
  if (b >= 1) context.before = deps_.context->precedingContext(live.get(), b);
  if (a >= 1) context.after = deps_.context->followingContext(live.get(), a);
  // Stored even when both sides are empty, so that recomputeAndRender() does not read the client
  // again on the next edit.
  engineContext_ = context;
  deps_.engine->updateContext(context.before, context.after);
}

void InputSession::extendEngineContext(std::string_view text) {
  if (!engineContext_ || text.empty()) return;
  const std::int64_t b = deps_.engine->contextWindow().first;
  // The old text is cut to the window first and the new text is then added whole: a window of 3,
  // "abcde" before and "xy" committed give "cdexy". With a window below 1 just the new text
  // remains.
  std::string before = b >= 1 ? lastCharacters(engineContext_->before, b) : std::string();
  before += text;
  engineContext_->before = std::move(before);
  deps_.engine->updateContext(engineContext_->before, engineContext_->after);
}

std::optional<Candidate> InputSession::englishCandidate(const EngineResult& result) const {
  if (parts_.empty() || englishTokenOpen_) return std::nullopt;
  const Part& last = parts_.back();
  if (!last.isEnglish() || last.pinned()) return std::nullopt;
  // The token as typed is offered as a choice when the formatter would change it; if both
  // spellings agree, the extra candidate would be a duplicate.
  if (deps_.englishFormatter.format(last.text()) == last.text()) return std::nullopt;
  return Candidate(static_cast<std::int64_t>(result.focusCandidates.size()), last.text(), "", 0, 0,
                   0.0, CandidateSource::english);
}

// --- Choices ---

void InputSession::select(const CandidateBarModel::SlotTarget& target) {
  if (!isComposing()) return;
  using Kind = CandidateBarModel::SlotTarget::Kind;
  switch (target.kind) {
    case Kind::word: selectCandidate(target.index); return;
    case Kind::recommended: commitRecommended(); return;
    case Kind::engineBest:
      if (lastResult_) {
        const std::string text = recommendedText(*lastResult_);
        const std::vector<WordSpan> spans = lastResult_->bestPath;
        commitFull(text.empty() ? rawBuffer() : text, spans);
      }
      return;
    case Kind::polished:
      // A pick counts once the row has landed with some text. Before that it does nothing and the
      // composition goes on.
      if (lastModel_ && lastModel_->polishSlotEngaged() &&
          lastModel_->polish.is(PolishRowState::Kind::landed) &&
          !lastModel_->polish.text().empty()) {
        const std::string text = lastModel_->polish.text();
        commitFull(text, {});
      }
      return;
    case Kind::completed:
      if (lastModel_ && lastModel_->completionSlotEngaged() &&
          lastModel_->completion.is(CompletionRowState::Kind::landed) &&
          !lastModel_->completion.text().empty()) {
        // The completion continues a sentence, so it needs one in front: the landed correction if
        // there is one, else the engine's best.
        const std::string base = lastModel_->slot1.is(Slot1State::Kind::landed)
                                     ? lastModel_->slot1.text()
                                     : lastModel_->engineBest;
        commitFull(base + lastModel_->completion.text(), {});
      }
      return;
  }
}

bool InputSession::selectCandidate(std::int64_t index) {
  if (!isComposing() || !lastResult_ || index < 0) return false;
  const auto i = static_cast<std::size_t>(index);
  if (lastModel_ && i < lastModel_->words.size() &&
      lastModel_->words[i].source == CandidateSource::english) {
    // Both are copied because selectEnglishCandidate() may recompute, which replaces lastModel_
    // and lastResult_ while its parameters still refer to them.
    const Candidate english = lastModel_->words[i];
    const EngineResult result = *lastResult_;
    return selectEnglishCandidate(english, result);
  }
  const EngineResult& r = *lastResult_;
  if (i >= r.focusCandidates.size()) return false;
  const Candidate c = r.focusCandidates[i];
  const std::vector<std::string_view> lastKeys = platform::graphemeClusters(r.activeClause().keys);
  std::vector<std::string> remaining;
  // The pick uses up the first keyCount keys of the active clause: with keys "abcd" and a keyCount
  // of 2, "c" and "d" remain. They are copied into strings because lastKeys holds views and the
  // recompute below replaces the result.
  for (std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(c.keyCount, 0));
       k < lastKeys.size(); ++k) {
    remaining.emplace_back(lastKeys[k]);
  }

  const auto clauseCount = static_cast<std::int64_t>(r.clauses.size());
  // The picked word stands in for the last clause, after the earlier clauses with their overrides.
  const std::string text = r.stitched(clauseCount - 1, clauseCorrections_) + c.word;

  std::vector<WordSpan> spans;
  if (c.source != CandidateSource::englishWord) {
    WordSpan span{c.word, c.code, KeyRange(0, c.keyCount)};
    // Picks from these two sources are also gathered in pickedPieces_, which flushPicks() reports
    // together later. An englishWord candidate yields no span at all.
    if (c.source == CandidateSource::base || c.source == CandidateSource::userOverlay) {
      pickedPieces_.push_back(span);
    }
    spans.push_back(std::move(span));
  }

  if (c.keyCount >= static_cast<std::int64_t>(lastKeys.size())) {
    commitFull(text, spans);
    return true;
  }

  // A partial pick commits the front and keeps composing the rest after it.
  auto live = liveClient();
  if (live) live->commit(text);
  noteEmitted(text);
  extendEngineContext(text);
  if (auto observer = deps_.commitObserver.lock()) {
    observer->didCommit(text, spans, sessionID_, deps_.context->captureSnapshot(live.get()));
  }
  ++editRevision_;
  activeRequestID_.reset();
  cancelPendingEverywhere();
  // The overrides are keyed by clause index, and those clauses have just been committed. Left in
  // place, they could be matched against the clauses of the remaining keys.
  clauseCorrections_.clear();
  std::string rest;
  for (const std::string& key : remaining) rest += key;
  // The leftover keys replace all the parts, since everything before them is already in the
  // client's text.
  parts_.assign(1, Part::chinese(std::move(rest)));
  englishTokenOpen_ = false;
  recomputeAndRender();
  scheduleCorrection();
  return true;
}

bool InputSession::selectEnglishCandidate(const Candidate& candidate, const EngineResult& result) {
  if (!parts_.empty() && parts_.back().isEnglish()) {
    // Nothing is committed here: the typed text stays as the part's text, the chosen word is set
    // beside it, and composing goes on.
    parts_.back() = Part::english(parts_.back().text(), candidate.word);
    englishTokenOpen_ = false;
    recomputeAndRender();
    scheduleCorrection();
    return true;
  }
  const auto clauseCount = static_cast<std::int64_t>(result.clauses.size());
  commitFull(result.stitched(clauseCount - 1, clauseCorrections_) + candidate.word, {});
  return true;
}

bool InputSession::selectLiteral(std::string_view text) {
  // The text must still equal the raw buffer, so a choice made from an outdated display is
  // refused.
  if (!isComposing() || text.empty() || text != rawBuffer()) return false;
  commitFull(rawBuffer(), {});
  return true;
}

// --- Commits ---

ContextSnapshot InputSession::commitFull(const std::string& text,
                                         const std::vector<WordSpan>& spans) {
  // The order matters: the text goes in and the preedit is cleared before the snapshot, so the
  // snapshot is taken after the commit, and the observer hears of it before the composition ends.
  // Without a live client the text is still noted and reported.
  auto live = liveClient();
  if (live) live->commit(text);
  noteEmitted(text);
  if (live) live->clearPreedit();
  ContextSnapshot snapshot = deps_.context->captureSnapshot(live.get());
  if (auto observer = deps_.commitObserver.lock()) {
    observer->didCommit(text, spans, sessionID_, snapshot);
  }
  endComposition();
  return snapshot;
}

void InputSession::commitRecommended() {
  if (!lastResult_) return;
  // Taken before the commit clears the overrides.
  const std::vector<AcceptedCorrection> accepted = acceptedCorrections(*lastResult_);
  const std::string text = recommendedText(*lastResult_);
  const std::vector<WordSpan> spans = lastResult_->bestPath;
  const ContextSnapshot snapshot = commitFull(text, spans);
  if (accepted.empty()) return;
  // Reported after didCommit, with the same snapshot, so an observer can tie the corrections to
  // the commit it has just seen.
  if (auto observer = deps_.commitObserver.lock()) {
    observer->didAcceptCorrections(accepted, sessionID_, snapshot);
  }
}

std::vector<AcceptedCorrection> InputSession::acceptedCorrections(
    const EngineResult& result) const {
  std::vector<AcceptedCorrection> accepted;
  for (const auto& [index, text] : clauseCorrections_) {
    if (index < 0 || index >= static_cast<std::int64_t>(result.clauses.size())) continue;
    const ClauseConversion& clause = result.clauses[static_cast<std::size_t>(index)];
    // An override that equals the engine's own text changed nothing, so it is not counted as
    // accepted. For a clause "A" overridden with "B" the pair is A, B.
    if (clause.isLiteral || text == clause.text) continue;
    accepted.push_back(AcceptedCorrection{clause.text, text});
  }
  return accepted;
}

void InputSession::finalizeImplicitly() {
  if (!isComposing()) return;
  // With no result, or with one that gives an empty text, the raw keys are committed, so what was
  // typed is not lost.
  if (!lastResult_) {
    commitFull(rawBuffer(), {});
    return;
  }
  const std::string text = recommendedText(*lastResult_);
  const std::vector<WordSpan> spans = lastResult_->bestPath;
  commitFull(text.empty() ? rawBuffer() : text, spans);
}

void InputSession::flushPicks() {
  if (pickedPieces_.empty()) return;
  // Emptied before the observer is called, so a second flush cannot report the same pieces again.
  // If the observer is gone, the pieces are dropped.
  const std::vector<WordSpan> pieces = std::exchange(pickedPieces_, {});
  if (auto observer = deps_.commitObserver.lock()) {
    observer->didPick(pieces, sessionID_, deps_.context->captureSnapshot(liveClient().get()));
  }
}

}  // namespace brevanto
