/*
 * Stands in for the host around an input session and writes what happens to it into one shared
 * Transcript, so that a test can compare the order of calls across the fakes as plain text. The
 * describe() overloads give model values a fixed spelling, and the fakes build their lines from
 * them. The text client keeps a small document with a caret and a separate marked text, which the
 * context reader consults when no scripted text is set. The renderer and the observer also keep
 * the values they were handed, for checks that go beyond the text. Positions and lengths in the
 * text helpers count grapheme clusters, not bytes.
 */
#include "tests/support/HostFakes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <utility>

#include "platform/Text.h"

namespace brevanto::testing {

namespace {

// to_chars writes the shortest form that reads back as the same double, independent of locale:
// 10.0 gives "10" and 0.5 gives "0.5". It adds no terminating null, so the string is cut at
// result.ptr; 32 bytes are enough for any double in this form.
std::string number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string_view modeWord(InputLanguageMode mode) {
  return mode == InputLanguageMode::english ? "english" : "chinese";
}

// Characters [first, last) of `text`, clamped.
std::string characters(std::string_view text, std::int64_t first, std::int64_t last) {
  // Splitting by cluster keeps a character of several bytes or code points whole; cutting by byte
  // could leave invalid UTF-8.
  const std::vector<std::string_view> clusters = platform::graphemeClusters(text);
  const auto count = static_cast<std::int64_t>(clusters.size());
  first = std::clamp<std::int64_t>(first, 0, count);
  // Clamping against the already clamped `first` makes a reversed range empty and keeps the lower
  // bound of clamp from exceeding the upper one. For "你好", the range 1 to 9 becomes 1 to 2 and
  // gives "好".
  last = std::clamp<std::int64_t>(last, first, count);
  std::string out;
  for (std::int64_t i = first; i < last; ++i) out += clusters[static_cast<std::size_t>(i)];
  return out;
}

std::int64_t characterCount(std::string_view text) {
  return static_cast<std::int64_t>(platform::graphemeCount(text));
}

// A limit above the length yields the whole text: with 3 characters and a limit of 5 the start is
// -2, which characters() raises to 0. A negative limit counts as 0 and gives an empty string.
std::string lastCharacters(std::string_view text, std::int64_t maxChars) {
  const std::int64_t count = characterCount(text);
  return characters(text, count - std::max<std::int64_t>(maxChars, 0), count);
}

std::string firstCharacters(std::string_view text, std::int64_t maxChars) {
  return characters(text, 0, std::max<std::int64_t>(maxChars, 0));
}

// Tells the clients apart in transcript lines without calling the client interface, so naming a
// client adds no query line of its own.
std::string clientName(TextClient* client) {
  if (client == nullptr) return "none";
  if (auto* fake = dynamic_cast<FakeTextClient*>(client)) return fake->name();
  return "other";
}

// Shared by the whole process and counted up atomically, so clients start with different tokens
// even when they are created on several threads. The values depend on what ran earlier, so a test
// should compare tokens rather than expect a number.
std::atomic<std::int64_t> nextToken{1};

// Forwards log records into the transcript, where they stand in order among the calls of the
// fakes. It shares ownership of the transcript, so the transcript lives at least as long as the
// sink is installed.
class TranscriptLogSink : public platform::LogSink {
 public:
  TranscriptLogSink(std::shared_ptr<Transcript> transcript, std::set<std::string> categories)
      : transcript_(std::move(transcript)), categories_(std::move(categories)) {}

  void write(const platform::LogRecord& record) override {
    // An empty set means no filter, not "nothing passes".
    if (!categories_.empty() && categories_.count(record.category) == 0) return;
    std::string line = "log.";
    line += record.category;
    line += '.';
    line += platform::logLevelName(record.level);
    line += ' ';
    line += record.message;
    transcript_->add(std::move(line));
  }

 private:
  std::shared_ptr<Transcript> transcript_;
  std::set<std::string> categories_;
};

}  // namespace

// --- Transcript -----------------------------------------------------------

void Transcript::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Transcript::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Reading and emptying happen under one lock. Calling lines() and then clear() instead would lose
// a line added by another thread in between.
std::vector<std::string> Transcript::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(lines_, {});
}

void Transcript::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// --- Descriptions ---------------------------------------------------------

std::string describe(const Rect& rect) {
  return "(" + number(rect.x) + "," + number(rect.y) + "," + number(rect.width) + "," +
         number(rect.height) + ")";
}

// The text is printed only for the kinds that show one here. The switch has no default, so a
// compiler can warn when a new kind is not handled; "?" covers a value outside the enumeration.
std::string describe(const Slot1State& state) {
  switch (state.kind()) {
    case Slot1State::Kind::computing: return "computing(" + state.text() + ")";
    case Slot1State::Kind::landed: return "landed(" + state.text() + ")";
    case Slot1State::Kind::settledAgreed: return "settledAgreed";
    case Slot1State::Kind::unavailable: return "unavailable";
  }
  return "?";
}

std::string describe(const PolishRowState& state) {
  switch (state.kind()) {
    case PolishRowState::Kind::landed: return "landed(" + state.text() + ")";
    case PolishRowState::Kind::disabled: return "disabled";
    case PolishRowState::Kind::computing: return "computing";
    case PolishRowState::Kind::declined: return "declined";
  }
  return "?";
}

std::string describe(const CompletionRowState& state) {
  switch (state.kind()) {
    case CompletionRowState::Kind::landed: return "landed(" + state.text() + ")";
    case CompletionRowState::Kind::disabled: return "disabled";
    case CompletionRowState::Kind::computing: return "computing";
    case CompletionRowState::Kind::declined: return "declined";
  }
  return "?";
}

std::string describe(const CandidateBarModel::SlotTarget& target) {
  using Kind = CandidateBarModel::SlotTarget::Kind;
  switch (target.kind) {
    case Kind::word: return "word(" + std::to_string(target.index) + ")";
    case Kind::recommended: return "recommended";
    case Kind::engineBest: return "engineBest";
    case Kind::polished: return "polished";
    case Kind::completed: return "completed";
  }
  return "?";
}

// Each span reads word:code:lower-upper, so a word with code "ni" over the range 0 to 2 gives
// "[你:ni:0-2]".
std::string describe(const std::vector<WordSpan>& spans) {
  std::string out = "[";
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out += ", ";
    out += spans[i].word + ":" + spans[i].code + ":" + std::to_string(spans[i].range.lower) + "-" +
           std::to_string(spans[i].range.upper);
  }
  return out + "]";
}

// Only the words returned by visibleWords() are listed, while page and highlight are printed as
// stored, without turning them into 1-based numbers. Tests compare this text literally, so
// changing a label or the order breaks their expectations.
std::string describe(const CandidateBarModel& model) {
  std::string out = "slot1=" + describe(model.slot1) + " best=" + model.engineBest +
                    " polish=" + describe(model.polish) +
                    " completion=" + describe(model.completion) + " words=[";
  bool first = true;
  for (const Candidate& word : model.visibleWords()) {
    if (!first) out += '|';
    out += word.word;
    first = false;
  }
  out += "] page=" + std::to_string(model.page) + "/" + std::to_string(model.pageCount()) +
         " highlighted=" + std::to_string(model.highlighted) + " tail=" + model.tail();
  return out;
}

// The field signature is reduced to yes or no, which keeps its concrete value out of the expected
// text.
std::string describe(const ContextSnapshot& snapshot) {
  return "before=" + snapshot.before + " app=" + snapshot.appBundleId.value_or("none") +
         " tier=" + std::string(textForm(snapshot.sourceTier)) +
         " reason=" + std::string(textForm(snapshot.suppressionReason)) +
         " field=" + (snapshot.fieldSignature ? "yes" : "no");
}

// --- FakeTextClient -------------------------------------------------------

FakeTextClient::FakeTextClient(std::shared_ptr<Transcript> transcript, std::string name)
    : token(nextToken.fetch_add(1)), transcript_(std::move(transcript)), name_(std::move(name)) {}

void FakeTextClient::record(std::string line) { transcript_->add(name_ + "." + line); }

// Inserts at the caret and moves the caret behind the insertion: "ab" with the caret at 1 and a
// commit of "XY" becomes "aXYb" with the caret at 3. The marked text was never part of the
// document, so a commit ends it simply by clearing it.
void FakeTextClient::commit(std::string_view text) {
  record("commit " + std::string(text));
  const std::string before = characters(document_, 0, caret_);
  const std::string after = characters(document_, caret_, characterCount(document_));
  document_ = before + std::string(text) + after;
  caret_ += characterCount(text);
  marked_.clear();
  markedCursor_ = 0;
}

void FakeTextClient::setPreedit(std::string_view text, std::int64_t cursor) {
  // The line shows the cursor as the caller passed it, while the stored one is clamped. A cursor
  // of 9 on "ni" is recorded as 9 and kept as 2, so an out-of-range request stays visible to the
  // test.
  record("setPreedit " + std::string(text) + " cursor=" + std::to_string(cursor));
  marked_ = std::string(text);
  markedCursor_ = std::clamp<std::int64_t>(cursor, 0, characterCount(marked_));
}

void FakeTextClient::clearPreedit() {
  record("clearPreedit");
  marked_.clear();
  markedCursor_ = 0;
}

Rect FakeTextClient::caretRectInScreen() {
  // Queries are written only on request, because a transcript of edits would otherwise also depend
  // on how often the session asks. The three queries below follow the same rule.
  if (recordQueries) record("caretRectInScreen");
  return caretRect;
}

std::optional<std::string> FakeTextClient::bundleIdentifier() {
  if (recordQueries) record("bundleIdentifier");
  return bundleId;
}

std::int32_t FakeTextClient::processIdentifier() {
  if (recordQueries) record("processIdentifier");
  return pid;
}

std::int64_t FakeTextClient::addressToken() {
  if (recordQueries) record("addressToken");
  return token;
}

// Sets up the state from the test side and therefore records nothing. Without a caret it goes to
// the end of the text, and a caret outside the text is pulled to the nearest end.
void FakeTextClient::setDocument(std::string_view text, std::optional<std::int64_t> caret) {
  document_ = std::string(text);
  const std::int64_t count = characterCount(document_);
  caret_ = std::clamp<std::int64_t>(caret.value_or(count), 0, count);
  marked_.clear();
  markedCursor_ = 0;
}

// Draws the caret as '|' and puts marked text in brackets. With "ab", the caret at 1 and "xyz"
// marked with its cursor at 2, the result is "a[xy|z]b"; without marked text it is "a|b".
std::string FakeTextClient::display() const {
  const std::string before = characters(document_, 0, caret_);
  const std::string after = characters(document_, caret_, characterCount(document_));
  if (marked_.empty()) return before + "|" + after;
  return before + "[" + characters(marked_, 0, markedCursor_) + "|" +
         characters(marked_, markedCursor_, characterCount(marked_)) + "]" + after;
}

// When the client paints its preedit, the part before the marked cursor counts as text before the
// caret and the rest as text after it. The example of display() gives "axy" here and "zb" from
// textAfterCaret(); without painting it is "a" and "b".
std::string FakeTextClient::textBeforeCaret() const {
  std::string text = characters(document_, 0, caret_);
  if (paintsPreedit) text += characters(marked_, 0, markedCursor_);
  return text;
}

std::string FakeTextClient::textAfterCaret() const {
  std::string text;
  if (paintsPreedit) text = characters(marked_, markedCursor_, characterCount(marked_));
  return text + characters(document_, caret_, characterCount(document_));
}

// --- RecordingCandidateRenderer -------------------------------------------

RecordingCandidateRenderer::RecordingCandidateRenderer(std::shared_ptr<Transcript> transcript)
    : transcript_(std::move(transcript)) {}

// Keeps a copy of the model, which the update calls then patch, so the stored model follows what a
// real bar would display by now.
void RecordingCandidateRenderer::show(const CandidateBarModel& model, const Rect& caret) {
  transcript_->add("renderer.show " + describe(model) + " at=" + describe(caret));
  shown_ = model;
  visible_ = true;
}

void RecordingCandidateRenderer::updateSlot1(const Slot1State& state) {
  transcript_->add("renderer.updateSlot1 " + describe(state));
  // An update before the first show() is recorded but has no model to change. After hide() the
  // last model is still kept, so a late update changes it without making the bar visible again.
  if (shown_) shown_->slot1 = state;
}

void RecordingCandidateRenderer::updatePolish(const PolishRowState& state) {
  transcript_->add("renderer.updatePolish " + describe(state));
  if (shown_) shown_->polish = state;
}

void RecordingCandidateRenderer::updateCompletion(const CompletionRowState& state) {
  transcript_->add("renderer.updateCompletion " + describe(state));
  if (shown_) shown_->completion = state;
}

void RecordingCandidateRenderer::flashLanguageMode(InputLanguageMode mode, const Rect& caret) {
  transcript_->add("renderer.flashLanguageMode " + std::string(modeWord(mode)) +
                   " at=" + describe(caret));
  lastFlash_ = mode;
}

void RecordingCandidateRenderer::moveHighlight(std::int64_t entry) {
  transcript_->add("renderer.moveHighlight " + std::to_string(entry));
  if (shown_) shown_->highlighted = entry;
}

// Only the visibility changes; the last shown model stays available to the test.
void RecordingCandidateRenderer::hide() {
  transcript_->add("renderer.hide");
  visible_ = false;
}

bool RecordingCandidateRenderer::isVisible() {
  if (recordQueries) transcript_->add("renderer.isVisible");
  return visible_;
}

// --- ScriptedContextReader ------------------------------------------------

ScriptedContextReader::ScriptedContextReader(std::shared_ptr<Transcript> transcript)
    : transcript_(std::move(transcript)) {}

// A scripted text takes precedence over the client. Otherwise the text comes from the fake's own
// document, and a null or foreign client gives an empty string, since the cast then yields null.
std::string ScriptedContextReader::precedingContext(TextClient* client, std::int64_t maxChars) {
  transcript_->add("context.precedingContext for=" + clientName(client) +
                   " max=" + std::to_string(maxChars));
  if (preceding) return lastCharacters(*preceding, maxChars);
  if (auto* fake = dynamic_cast<FakeTextClient*>(client)) {
    return lastCharacters(fake->textBeforeCaret(), maxChars);
  }
  return {};
}

std::string ScriptedContextReader::followingContext(TextClient* client, std::int64_t maxChars) {
  transcript_->add("context.followingContext for=" + clientName(client) +
                   " max=" + std::to_string(maxChars));
  if (following) return firstCharacters(*following, maxChars);
  if (auto* fake = dynamic_cast<FakeTextClient*>(client)) {
    return firstCharacters(fake->textAfterCaret(), maxChars);
  }
  return {};
}

bool ScriptedContextReader::isSecureContext() {
  transcript_->add("context.isSecureContext");
  return secure;
}

// Three sources in order: a complete scripted snapshot, returned untouched; the scripted preceding
// text; the client's text before the caret. The last two are cut to 200 characters and go through
// the real ContextSnapshot::assemble, so `secure` and the default denylist take part in the
// result.
ContextSnapshot ScriptedContextReader::captureSnapshot(TextClient* client) {
  transcript_->add("context.captureSnapshot for=" + clientName(client));
  if (snapshot) return *snapshot;
  std::optional<std::string> bundle;
  std::string text;
  if (preceding) text = lastCharacters(*preceding, 200);
  if (auto* fake = dynamic_cast<FakeTextClient*>(client)) {
    // Reads the field instead of calling bundleIdentifier(), which could add a query line to the
    // transcript.
    bundle = fake->bundleId;
    if (!preceding) text = lastCharacters(fake->textBeforeCaret(), 200);
  }
  return ContextSnapshot::assemble(bundle, std::nullopt, text, std::nullopt, secure, false, 200,
                                   CaptureDenylist::defaults());
}

// Normally the reply runs before this call returns. With holdRichContext set it is kept, so a test
// can let other events happen between the request and its answer.
void ScriptedContextReader::richContext(std::int64_t maxBefore, std::int64_t maxAfter,
                                        RichContextReply reply) {
  transcript_->add("context.richContext before=" + std::to_string(maxBefore) +
                   " after=" + std::to_string(maxAfter));
  if (holdRichContext) {
    held_.push_back(std::move(reply));
    return;
  }
  reply(rich);
}

std::size_t ScriptedContextReader::answerHeldRichContext() {
  // The held replies are taken out first, because a reply may ask for rich context again. Such a
  // request is then held for the next round instead of growing the vector being walked, and it is
  // not in the returned count. The replies get the value `rich` has now, not the one at the time
  // of the request.
  std::vector<RichContextReply> replies = std::exchange(held_, {});
  for (RichContextReply& reply : replies) reply(rich);
  return replies.size();
}

// --- RecordingCommitObserver ----------------------------------------------

RecordingCommitObserver::RecordingCommitObserver(std::shared_ptr<Transcript> transcript)
    : transcript_(std::move(transcript)) {}

// Gives a session a readable label. Call it before the session's first event, since lines already
// written keep the automatic label.
void RecordingCommitObserver::name(const LearningSessionID& sessionID, std::string label) {
  labels_[sessionID.id()] = std::move(label);
}

// An unnamed session gets the next number the first time it is seen and keeps it afterwards. This
// makes transcripts repeatable although the ids themselves may differ from run to run. A session
// named beforehand uses up no number.
std::string RecordingCommitObserver::label(const LearningSessionID& sessionID) {
  auto [it, inserted] = labels_.try_emplace(sessionID.id());
  if (inserted) it->second = "s" + std::to_string(nextLabel_++);
  return it->second;
}

// A null snapshot marks a call that carries none. includeSnapshots affects the text only; the
// stored calls keep their snapshot either way.
void RecordingCommitObserver::record(std::string line, const ContextSnapshot* snapshot) {
  if (includeSnapshots && snapshot != nullptr) line += " snapshot=(" + describe(*snapshot) + ")";
  transcript_->add("observer." + line);
}

void RecordingCommitObserver::didCommit(std::string_view committed,
                                        const std::vector<WordSpan>& spans,
                                        const LearningSessionID& sessionID,
                                        const ContextSnapshot& snapshot) {
  record("didCommit " + std::string(committed) + " spans=" + describe(spans) +
             " session=" + label(sessionID),
         &snapshot);
  // The entry is filled by position: kind, committed text, spans, corrections, session, snapshot.
  // The {} stand for fields this call does not have, so a change to the order in Call must be
  // followed in all four callbacks.
  calls_.push_back({Call::Kind::didCommit, std::string(committed), spans, {}, sessionID, snapshot});
}

void RecordingCommitObserver::didPick(const std::vector<WordSpan>& pieces,
                                      const LearningSessionID& sessionID,
                                      const ContextSnapshot& snapshot) {
  record("didPick pieces=" + describe(pieces) + " session=" + label(sessionID), &snapshot);
  // The picked pieces are stored in the same slot as the spans of a commit; the kind tells them
  // apart.
  calls_.push_back({Call::Kind::didPick, {}, pieces, {}, sessionID, snapshot});
}

void RecordingCommitObserver::didAcceptCorrections(
    const std::vector<AcceptedCorrection>& corrections, const LearningSessionID& sessionID,
    const ContextSnapshot& snapshot) {
  std::string list = "[";
  for (std::size_t i = 0; i < corrections.size(); ++i) {
    if (i > 0) list += ", ";
    // Each pair reads engine text, '>', accepted text, as in "[在>再]".
    list += corrections[i].engineText + ">" + corrections[i].acceptedText;
  }
  list += "]";
  record("didAcceptCorrections " + list + " session=" + label(sessionID), &snapshot);
  calls_.push_back({Call::Kind::didAcceptCorrections, {}, {}, corrections, sessionID, snapshot});
}

void RecordingCommitObserver::sessionDidEnd(const LearningSessionID& sessionID) {
  record("sessionDidEnd session=" + label(sessionID), nullptr);
  calls_.push_back({Call::Kind::sessionDidEnd, {}, {}, {}, sessionID, std::nullopt});
}

// --- ScopedTranscriptLog --------------------------------------------------

ScopedTranscriptLog::ScopedTranscriptLog(std::shared_ptr<Transcript> transcript,
                                         std::set<std::string> categories)
    : previous_(platform::setLogSink(
          std::make_shared<TranscriptLogSink>(std::move(transcript), std::move(categories)))) {}

// Puts back the sink that the constructor got from setLogSink. Nested scopes must therefore end in
// reverse order; otherwise an inner scope would reinstall the sink of an outer one that is already
// gone.
ScopedTranscriptLog::~ScopedTranscriptLog() { platform::setLogSink(previous_); }

}  // namespace brevanto::testing
