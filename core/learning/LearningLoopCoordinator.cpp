#include "core/learning/LearningLoopCoordinator.h"

#include <algorithm>

#include "core/diagnostics/BrevantoLog.h"
#include "core/learning/EnglishWordLearning.h"
#include "core/learning/LoopCall.h"
#include "core/learning/SentText.h"
#include "core/scheme/SyllableSpelling.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

long characters(std::string_view text) { return static_cast<long>(platform::graphemeCount(text)); }

std::string joined(const std::vector<std::string>& commits, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < commits.size(); ++i) out += commits[i];
  return out;
}

// What the field showed before a commit, from its look just after it.
std::optional<std::string> textBefore(std::string_view committed, const std::optional<std::string>& seen) {
  if (!seen) return std::nullopt;
  return seen->substr(0, seen->size() - committed.size());
}

bool hasUpperCase(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// One dictionary call: its update, or nothing when it fails.
template <class F>
std::optional<BoostUpdate> attempt(F&& call) {
  try {
    return call();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

LearningLoopCoordinator::LearningLoopCoordinator(std::shared_ptr<UserDictStore> store,
                                                 std::shared_ptr<OverlayHost> overlayHost, PinyinReadingIndex index,
                                                 ShuangpinDecoder encoder, std::shared_ptr<const LexiconStore> lexicon,
                                                 std::int64_t sessionCap, DiffLearner::Config diffConfig,
                                                 std::optional<EnglishLexicon> english, runtime::MainLoop& loop)
    : store_(std::move(store)),
      overlayHost_(std::move(overlayHost)),
      index_(std::move(index)),
      encoder_(std::move(encoder)),
      lexicon_(std::move(lexicon)),
      sessionCap_(std::max<std::int64_t>(sessionCap, 1)),
      diffConfig_(diffConfig),
      english_(std::move(english)),
      loop_(loop) {}

LearningLoopCoordinator::~LearningLoopCoordinator() {
  for (auto& task : learning_) task.join();
}

bool LearningLoopCoordinator::isLearning() const {
  return std::any_of(learning_.begin(), learning_.end(), [](const auto& task) { return !task.isFinished(); });
}

template <class F>
void LearningLoopCoordinator::startLearning(F&& work) {
  std::erase_if(learning_, [](const auto& task) { return task.isFinished(); });
  learning_.push_back(runtime::spawn(std::forward<F>(work)));
}

void LearningLoopCoordinator::recordCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                                           const LearningSessionID& sessionID, const ContextSnapshot& snapshot,
                                           std::shared_ptr<SendDetectionPollTargetRef> pollTarget) {
  static_cast<void>(sessionID);
  if (snapshot.suppressesLearning()) {
    BrevantoLog::learn().debug("commit dropped reason=%{public}s committedLen=%ld", "suppressed",
                                characters(committed));
    return;
  }
  if (!snapshot.fieldSignature) {
    BrevantoLog::learn().debug("commit dropped reason=%{public}s committedLen=%ld", "noFieldSignature",
                                characters(committed));
    return;
  }
  ++recencyCounter_;
  const FieldSignature& signature = *snapshot.fieldSignature;
  auto found = sessions_.find(signature);
  BrevantoLog::learn().debug("commit %{public}s session committedLen=%ld spans=%ld sessions=%ld",
                              found != sessions_.end() ? "extends" : "opens", characters(committed),
                              static_cast<long>(spans.size()), static_cast<long>(sessions_.size()));
  std::optional<std::string> seen = fieldAtCommit(committed, snapshot);
  if (found != sessions_.end() && found->second.commitsAtSendKey && !snapshot.before.ends_with(committed) &&
      !SentText::endsWithLineBreak(snapshot.before)) {
    // Read before the commit landed, and perhaps before Return acted too
    // (a client tells its text as a key arrives): the commit may follow
    // the sent text or a line break not shown yet. The next poll tells.
    seen.reset();
  }
  if (found != sessions_.end() && seen && showsSent(found->second, *seen)) {
    // Sent with Return, and typed on at once: the sent text is learned
    // from, and this commit begins the next message or line.
    BrevantoLog::learn().debug("poll sessionEnded reason=%{public}s committedLen=%ld fieldLen=%ld", "sendKey",
                                characters(found->second.committed),
                                characters(found->second.detect.currentText()));
    // Commits after the key whose looks told nothing begin the next one too.
    Tracked sent = std::move(found->second);
    sessions_.erase(found);
    followTypedAfterSend(signature, sent, *seen);
    startLearning([this, request = sentRequest(std::move(sent))] { learnSent(request); });
    found = sessions_.find(signature);
  }
  if (found != sessions_.end()) {
    Tracked& entry = found->second;
    if (seen) noteFieldAtCommit(entry, committed, *seen);
    entry.textBeforeCommit = textBefore(committed, seen);
    entry.committed += committed;
    entry.commits.emplace_back(committed);
    entry.readsSinceCommit = 0;
    entry.events = ++eventCounter_;
    entry.pollTarget = std::move(pollTarget);
    if (snapshot.appBundleId) entry.appBundleId = snapshot.appBundleId;
    entry.recency = recencyCounter_;
    return;
  }
  sessions_.emplace(signature,
                    Tracked{std::string(committed), {std::string(committed)}, {}, false, 0, std::nullopt, ++eventCounter_,
                            snapshot.appBundleId, SendDetectionSession(signature, std::string(committed)),
                            std::move(pollTarget), recencyCounter_, textBefore(committed, seen)});
  evictIfNeeded();
}

std::optional<std::string> LearningLoopCoordinator::fieldAtCommit(std::string_view committed,
                                                                   const ContextSnapshot& snapshot) {
  if (snapshot.sourceTier == ContextSourceTier::sentenceOnly || committed.empty()) return std::nullopt;
  // A snapshot without the commit at its end was read before the commit
  // reached the field (the commit goes after what it shows), or, when it
  // shows nothing, perhaps after a later Return emptied the field: then it
  // tells nothing.
  std::string seen = snapshot.before;
  if (!std::string_view(seen).ends_with(committed)) {
    if (seen.empty()) return std::nullopt;
    seen += committed;
  }
  return SentText::caretParagraph(committed, seen);
}

void LearningLoopCoordinator::noteFieldAtCommit(Tracked& entry, std::string_view committed, const std::string& seen) {
  // A snapshot that shows earlier text and the commit added to it keeps the
  // longer text seen before (it may show no more than the end of the
  // field); one that shows other edits (a word deleted since the last poll)
  // or nothing before the commit is the newer look.
  std::string grown = entry.detect.currentText() + std::string(committed);
  const bool onlyAdded = seen.size() > committed.size() && grown.ends_with(seen);
  static_cast<void>(entry.detect.poll(entry.detect.signature(), onlyAdded ? grown : seen));
}

bool LearningLoopCoordinator::showsSent(const Tracked& entry, std::string_view text) {
  return entry.commitsAtSendKey && !entry.detect.currentText().empty() &&
         text.find(entry.detect.currentText()) == std::string_view::npos;
}

LearningLoopCoordinator::FlushRequest LearningLoopCoordinator::sentRequest(Tracked&& ended) {
  return FlushRequest{std::move(ended.commits), ended.detect.currentText(), std::move(ended.appBundleId),
                      std::move(ended.picks)};
}

void LearningLoopCoordinator::recordSendKey(const FieldSignature& signature) {
  const auto found = sessions_.find(signature);
  if (found == sessions_.end()) return;
  found->second.commitsAtSendKey = found->second.commits.size();
  found->second.events = ++eventCounter_;
}

void LearningLoopCoordinator::evictIfNeeded() {
  while (static_cast<std::int64_t>(sessions_.size()) > sessionCap_) {
    const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.recency < b.second.recency;
    });
    sessions_.erase(oldest);
  }
}

void LearningLoopCoordinator::discardSession(const FieldSignature& signature) { sessions_.erase(signature); }

LearningLoopCoordinator::PollTargets LearningLoopCoordinator::activePollTargets() const {
  PollTargets targets;
  for (const auto& [signature, entry] : sessions_) {
    targets.push_back(PollTarget{signature, entry.pollTarget, entry.events});
  }
  return targets;
}

void LearningLoopCoordinator::pollOnce() {
  const auto targets = callOnLoop(loop_, [this] { return activePollTargets(); });
  if (!targets) return;
  for (const PollTarget& polled : *targets) {
    // The read blocks this task, never the loop.
    const SendDetectionReading reading = polled.target->readCurrent();
    const auto flush = callOnLoop(loop_, [this, &polled, &reading] { return ingest(polled, reading); });
    if (!flush) return;
    if (*flush) learnSent(**flush);
  }
}

std::optional<LearningLoopCoordinator::FlushRequest> LearningLoopCoordinator::ingest(
    const PollTarget& polled, const SendDetectionReading& read) {
  const FieldSignature& signature = polled.signature;
  const auto found = sessions_.find(signature);
  if (found == sessions_.end()) return std::nullopt;
  // Only the caret's paragraph is the field's text: earlier lines of a
  // text view are not what was committed, nor edits of it.
  SendDetectionReading reading = read;
  if (reading.text) reading.text = SentText::caretParagraph(found->second.committed, *reading.text);
  if (found->second.events != polled.events) {
    // A commit or Return landed while the field was read (a slow
    // accessibility read, a client's text served before it caught up):
    // what the read shows may be older than what the commit's own look
    // showed. The next poll tells.
    BrevantoLog::learn().debug("poll stale fieldLen=%ld",
                                characters(reading.text ? std::string_view(*reading.text) : std::string_view()));
    return std::nullopt;
  }
  if (reading.isSuppressed) {
    sessions_.erase(found);
    return std::nullopt;
  }
  Tracked& entry = found->second;
  if (reading.signature == signature && reading.text) {
    // The client reports its text when it likes: the first read after a
    // commit, empty while no read has shown text, or showing the text the
    // field held just before the commit (a word typed over, the client not
    // yet told of its replacement), was made before the commit landed. The
    // next one tells.
    const bool firstRead = entry.readsSinceCommit++ == 0;
    const bool showsTextBeforeCommit = !reading.text->empty() && reading.text == entry.textBeforeCommit;
    if (firstRead && ((reading.text->empty() && !entry.seenText) || showsTextBeforeCommit)) return std::nullopt;
    if (!reading.text->empty()) entry.seenText = true;
  }
  const char* reason = nullptr;
  if (reading.signature == signature && reading.text && !reading.text->empty() && showsSent(entry, *reading.text)) {
    reason = "sendKey";
  } else {
    const auto transition = entry.detect.poll(
        reading.signature, reading.text ? std::optional<std::string_view>(*reading.text) : std::nullopt);
    switch (transition.kind) {
      case SendDetectionSession::Transition::Kind::unchanged:
        return std::nullopt;
      case SendDetectionSession::Transition::Kind::textChanged:
        BrevantoLog::learn().debug("poll textChanged fieldLen=%ld", characters(transition.text));
        // Return in a field that keeps its lines sends the text as surely as
        // emptying it does.
        if (!SentText::sentWithLineBreak(entry.committed, transition.text)) {
          entry.commitsAtSendKey.reset();
          return std::nullopt;
        }
        reason = "lineBreak";
        break;
      case SendDetectionSession::Transition::Kind::sessionEnded:
        reason = !reading.signature || !reading.text ? "unresolved"
                 : reading.text->empty()              ? "emptied"
                                                      : "otherField";
        break;
    }
  }
  Tracked ended = std::move(entry);
  sessions_.erase(found);
  BrevantoLog::learn().debug("poll sessionEnded reason=%{public}s committedLen=%ld fieldLen=%ld", reason,
                              characters(ended.committed), characters(ended.detect.currentText()));
  if (std::string_view(reason) == "sendKey") followTypedAfterSend(signature, ended, *reading.text);
  return sentRequest(std::move(ended));
}

void LearningLoopCoordinator::followTypedAfterSend(const FieldSignature& signature, Tracked& sent,
                                                   const std::string& text) {
  const std::size_t before = sent.commitsAtSendKey.value_or(sent.commits.size());
  if (sent.commits.size() <= before) return;
  Tracked next{{}, {}, {}, true, 0, std::nullopt, ++eventCounter_, sent.appBundleId, SendDetectionSession(signature, text),
               sent.pollTarget, sent.recency, std::nullopt};
  next.commits.assign(sent.commits.begin() + static_cast<std::ptrdiff_t>(before), sent.commits.end());
  next.committed = joined(next.commits, next.commits.size());
  sent.commits.resize(before);
  std::vector<HeldPicks> kept;
  for (HeldPicks& held : sent.picks) {
    if (held.commitsBefore <= before) {
      kept.push_back(std::move(held));
      continue;
    }
    held.commitsBefore -= before;
    next.picks.push_back(std::move(held));
  }
  sent.picks = std::move(kept);
  sessions_.emplace(signature, std::move(next));
}

bool LearningLoopCoordinator::lexiconKnows(std::string_view keySeq, std::string_view word) const {
  if (!lexicon_) return false;
  const auto postings = lexicon_->postings(keySeq);
  return std::any_of(postings.begin(), postings.end(), [&](const LexiconPosting& p) { return p.word == word; });
}

void LearningLoopCoordinator::writeEvent(LearningEventKind kind, const std::optional<std::string>& appBundleId,
                                         std::optional<std::string> spanBefore,
                                         std::optional<std::string> spanAfter) const {
  try {
    store_->recordEvent(kind, appBundleId, spanBefore, spanAfter);
  } catch (const std::exception&) {
    // Dropped: the event log is for the developer view only.
  }
}

void LearningLoopCoordinator::applyOnLoop(std::vector<BoostUpdate> updates) const {
  if (updates.empty()) return;
  // One rebuild for the whole flush: after a large pull each rebuild copies
  // the whole table, so a per-word apply would cost that many copies.
  loop_.post([host = overlayHost_, updates = std::move(updates)] { host->apply(updates); });
}

void LearningLoopCoordinator::flushLearning(const std::string& committed, const std::string& finalText,
                                            const std::optional<std::string>& appBundleId,
                                            LearningEventKind correctionKind) const {
  if (committed == finalText) {
    BrevantoLog::learn().debug("flush unchanged committedLen=%ld", characters(committed));
    return;
  }
  if (english_) {
    learnEnglish(withoutSyllableKeys(EnglishWordLearning::addedWords(committed, finalText, *english_)), appBundleId);
  }

  const DiffLearner::Outcome outcome = DiffLearner::evaluate(committed, finalText, index_, encoder_, diffConfig_);
  if (outcome.rejected) {
    BrevantoLog::learn().debug("flush rejected reason=%{public}s", DiffLearner::describe(*outcome.rejected).c_str());
    writeEvent(LearningEventKind::rejected, appBundleId, committed, finalText);
    return;
  }
  BrevantoLog::learn().notice("flush corrections=%ld oov=%ld committedLen=%ld fieldLen=%ld",
                              static_cast<long>(outcome.corrections.size()),
                              static_cast<long>(outcome.oovCandidates.size()), characters(committed),
                              characters(finalText));
  std::vector<BoostUpdate> updates;
  for (const auto& candidate : outcome.corrections) {
    if (auto update = attempt([&] { return store_->recordCorrection(candidate); })) updates.push_back(*update);
    writeEvent(correctionKind, appBundleId, candidate.wrong, candidate.right);
  }
  for (const auto& candidate : outcome.oovCandidates) {
    if (lexiconKnows(candidate.keySeq, candidate.word)) {
      if (auto update = attempt([&] { return store_->recordKnownWordReuse(candidate.keySeq, candidate.word); })) {
        updates.push_back(*update);
      }
      continue;
    }
    const auto update = attempt([&] { return store_->recordOOV(candidate); });
    writeEvent(LearningEventKind::oov, appBundleId, std::nullopt, candidate.word);
    if (update) updates.push_back(*update);
  }
  applyOnLoop(std::move(updates));
}

void LearningLoopCoordinator::learnSent(const FlushRequest& sent) const {
  const std::string all = joined(sent.commits, sent.commits.size());
  const std::string withoutBreaks = SentText::withoutAddedLineBreaks(all, sent.finalText);
  const std::size_t edited = SentText::editedCommitCount(sent.commits, withoutBreaks, [&](std::string_view base) {
    const auto outcome =
        DiffLearner::evaluate(base, SentText::fromCommits(base, withoutBreaks), index_, encoder_, diffConfig_);
    return !outcome.rejected && !outcome.corrections.empty();
  });
  if (edited < sent.commits.size()) {
    BrevantoLog::learn().debug("flush typedOver commits=%ld of=%ld", static_cast<long>(sent.commits.size() - edited),
                                static_cast<long>(sent.commits.size()));
  }
  const std::string committed = joined(sent.commits, edited);
  const std::string finalText = SentText::fromCommits(committed, withoutBreaks);
  flushLearning(committed, finalText, sent.appBundleId, LearningEventKind::correction);
  for (const HeldPicks& held : sent.picks) {
    // Picks made while typing over earlier words are the correction itself.
    if (held.commitsBefore > edited) continue;
    picks(held.pieces, held.appBundleId, finalText);
  }
}

std::vector<std::string> LearningLoopCoordinator::withoutSyllableKeys(std::vector<std::string> words) const {
  std::erase_if(words, [this](const std::string& word) {
    return !hasUpperCase(word) && SyllableSpelling::spellsSyllableKeys(word, encoder_);
  });
  return words;
}

void LearningLoopCoordinator::learnEnglish(const std::vector<std::string>& words,
                                           const std::optional<std::string>& appBundleId) const {
  if (words.empty()) return;
  std::vector<BoostUpdate> updates;
  for (const std::string& word : words) {
    const std::string key = platform::asciiLowercased(word);
    if (auto update = attempt([&] { return store_->recordKnownWordReuse(key, word); })) updates.push_back(*update);
    writeEvent(LearningEventKind::oov, appBundleId, std::nullopt, word);
  }
  applyOnLoop(std::move(updates));
}

void LearningLoopCoordinator::picks(const std::vector<WordSpan>& pieces,
                                    const std::optional<std::string>& appBundleId,
                                    std::optional<std::string_view> sentText) const {
  std::vector<const WordSpan*> kept;
  for (const WordSpan& piece : pieces) {
    if (piece.word.empty() || piece.code.empty()) continue;
    if (sentText && sentText->find(piece.word) == std::string_view::npos) continue;
    kept.push_back(&piece);
  }
  if (kept.empty()) return;
  std::vector<BoostUpdate> updates;
  long promoted = 0;
  for (const WordSpan* piece : kept) {
    if (auto update = attempt([&] { return store_->recordKnownWordReuse(piece->code, piece->word); })) {
      updates.push_back(*update);
      ++promoted;
    }
    writeEvent(LearningEventKind::pick, appBundleId, std::nullopt, piece->word);
  }
  const char* outcome = "none";
  if (kept.size() >= 2) {
    std::string phrase;
    std::string key;
    for (const WordSpan* piece : kept) {
      phrase += piece->word;
      key += piece->code;
    }
    if (static_cast<std::int64_t>(platform::graphemeCount(phrase)) > diffConfig_.oovMaxChars) {
      outcome = "tooLong";
    } else if (sentText && sentText->find(phrase) == std::string_view::npos) {
      outcome = "notSent";
    } else {
      std::optional<BoostUpdate> update;
      if (lexiconKnows(key, phrase)) {
        outcome = "known";
        update = attempt([&] { return store_->recordKnownWordReuse(key, phrase); });
      } else {
        outcome = "built";
        update = attempt([&] { return store_->recordComposedPhrase(key, phrase); });
      }
      if (update) updates.push_back(*update);
      writeEvent(LearningEventKind::phrase, appBundleId, std::nullopt, phrase);
    }
  }
  const long applied = static_cast<long>(updates.size());
  applyOnLoop(std::move(updates));
  BrevantoLog::learn().debug("picks pieces=%ld promoted=%ld phrase=%{public}s overlayUpdates=%ld",
                              static_cast<long>(kept.size()), promoted, outcome, applied);
}

void LearningLoopCoordinator::recordPicks(std::vector<WordSpan> pieces, ContextSnapshot snapshot) {
  if (snapshot.suppressesLearning()) {
    BrevantoLog::learn().debug("picks dropped reason=suppressed pieces=%ld", static_cast<long>(pieces.size()));
    return;
  }
  if (snapshot.fieldSignature) {
    const auto found = sessions_.find(*snapshot.fieldSignature);
    if (found != sessions_.end()) {
      // Held until the field is sent: a word picked and deleted again is
      // not what the user meant.
      found->second.picks.push_back(HeldPicks{std::move(pieces), snapshot.appBundleId, found->second.commits.size()});
      return;
    }
  }
  startLearning([this, pieces = std::move(pieces), app = snapshot.appBundleId] { picks(pieces, app); });
}

void LearningLoopCoordinator::recordAcceptedCorrections(std::vector<AcceptedCorrection> corrections,
                                                        ContextSnapshot snapshot) {
  if (snapshot.suppressesLearning()) {
    BrevantoLog::learn().debug("accepted dropped reason=suppressed count=%ld",
                                static_cast<long>(corrections.size()));
    return;
  }
  if (corrections.empty()) return;
  startLearning([this, corrections = std::move(corrections), app = snapshot.appBundleId] {
    for (const AcceptedCorrection& correction : corrections) {
      flushLearning(correction.engineText, correction.acceptedText, app, LearningEventKind::accepted);
    }
  });
}

void LearningLoopCoordinator::recordEnglishWords(std::string text, ContextSnapshot snapshot) {
  if (!english_ || snapshot.suppressesLearning()) return;
  auto words = EnglishWordLearning::unknownWords(text, *english_);
  // The input method commits an English word only as typed with Shift;
  // lower-case letters it commits are the keys themselves, sent as typed.
  std::erase_if(words, [](const std::string& word) { return !hasUpperCase(word); });
  if (words.empty()) return;
  startLearning([this, words = std::move(words), app = snapshot.appBundleId] { learnEnglish(words, app); });
}

}  // namespace brevanto
