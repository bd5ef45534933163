#include "core/session/InputSession.h"

#include <algorithm>
#include <stdexcept>

#include "core/llm/CompletionCoordinator.h"
#include "core/llm/CorrectionCoordinator.h"
#include "core/llm/PolishCoordinator.h"
#include "core/scheme/SyllableSpelling.h"
#include "platform/Text.h"
#include "platform/runtime/EventStream.h"

namespace brevanto {

InputSession::InputSession(SessionDependencies dependencies, LearningSessionID sessionID,
                           runtime::MainLoop& mainLoop)
    : deps_(std::move(dependencies)), sessionID_(sessionID), loop_(mainLoop) {
  if (!deps_.engine) throw std::invalid_argument("InputSession: no engine");
  if (!deps_.context) throw std::invalid_argument("InputSession: no context reader");
  if (!deps_.renderer) throw std::invalid_argument("InputSession: no renderer");
}

InputSession::~InputSession() {
  // Dropping a stream stops its delivery; dropping a chain task cancels it
  // and waits for the coordinator call in hand.
  streams_.clear();
  submitChain_ = {};
  polishChain_ = {};
  completionChain_ = {};
}

// --- Attaching ---

void InputSession::attach(const std::shared_ptr<TextClient>& client) {
  client_ = client;
  startObserving();
  if (isComposing() && lastModel_ && lastResult_) {
    if (auto live = liveClient())
      live->setPreedit(lastResult_->preeditDisplay, lastResult_->preeditCursor);
    deps_.renderer->show(*lastModel_, caretRect());
  }
}

template <class Event, class Apply>
std::uint64_t InputSession::listen(runtime::EventStream<Event> stream, Apply apply) {
  const std::uint64_t serial = ++streamSerial_;
  auto held = std::make_shared<runtime::EventStream<Event>>(std::move(stream));
  streams_.emplace(serial, held);
  // The handlers run on the loop and never outlive the session: dropping a
  // stream (the destructor drops them all) stops its delivery.
  held->listen(
      loop_, [this, apply](Event event) { (this->*apply)(event); },
      [this, serial] { streams_.erase(serial); });
  return serial;
}

void InputSession::stopListening(std::optional<std::uint64_t>& serial) {
  if (serial) streams_.erase(*serial);
  serial.reset();
}

void InputSession::startObserving() {
  // One ticket for all three coordinators; the counter is process-wide, so
  // only the most recently attached session hears the models.
  const std::uint64_t ticket = runtime::nextSubscriptionTicket();
  if (deps_.coordinator) {
    eventTask_ = listen(deps_.coordinator->subscribe(ticket), &InputSession::applyCorrectionEvent);
  }
  if (deps_.polishCoordinator) {
    polishEventTask_ =
        listen(deps_.polishCoordinator->subscribe(ticket), &InputSession::applyPolishEvent);
  }
  if (deps_.completionCoordinator) {
    completionEventTask_ =
        listen(deps_.completionCoordinator->subscribe(ticket), &InputSession::applyCompletionEvent);
  }
}

void InputSession::detach() {
  ++editRevision_;
  lastEmitted_.reset();
  literalMarkArmed_.reset();
  stopListening(eventTask_);
  stopListening(polishEventTask_);
  stopListening(completionEventTask_);
  deps_.renderer->hide();
  client_.reset();
}

void InputSession::sessionWillEnd() {
  if (isComposing()) finalizeImplicitly();
  if (auto observer = deps_.commitObserver.lock()) observer->sessionDidEnd(sessionID_);
  detach();
}

// --- Dispatch ---

bool InputSession::handle(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::keyDown:
      if (handleKeyDown(event)) return true;
      notePassedThrough(event);
      return false;
    case KeyEvent::Kind::flagsChanged: return handleFlagsChanged(event);
    case KeyEvent::Kind::mouseDown:
      loneShiftArmed_ = false;
      if (isComposing()) finalizeImplicitly();
      lastEmitted_.reset();
      literalMarkArmed_.reset();
      return false;
  }
  return false;
}

bool InputSession::handleFlagsChanged(const KeyEvent& event) {
  const KeyModifiers m = event.modifiers - KeyModifiers::capsLock;
  if (m == KeyModifiers::shift && previousModifiers_.isEmpty()) {
    loneShiftArmed_ = true;
    previousModifiers_ = m;
    return false;
  }
  if (m.isEmpty() && loneShiftArmed_) {
    if (isComposing()) {
      commitFull(rawBuffer(), {});
    } else {
      toggleEnglishMode();
    }
  }
  loneShiftArmed_ = false;
  previousModifiers_ = m;
  return false;
}

// --- English mode ---

void InputSession::toggleEnglishMode() {
  englishMode_ = !englishMode_;
  deps_.renderer->flashLanguageMode(
      englishMode_ ? InputLanguageMode::english : InputLanguageMode::chinese, caretRect());
}

void InputSession::setEnglishMode(bool on) {
  if (on == englishMode_) return;
  loneShiftArmed_ = false;
  if (isComposing()) finalizeImplicitly();
  toggleEnglishMode();
}

// --- The end of a composition ---

void InputSession::endComposition() {
  ++editRevision_;
  flushPicks();
  parts_.clear();
  englishTokenOpen_ = false;
  lastResult_.reset();
  lastModel_.reset();
  clauseCorrections_.clear();
  if (engineContext_) {
    engineContext_.reset();
    deps_.engine->updateContext("", "");
  }
  ++compositionGeneration_;
  activeRequestID_.reset();
  cancelPendingEverywhere();
  deps_.renderer->hide();
}

// --- Derived values ---

std::string InputSession::rawBuffer() const {
  std::string out;
  for (const Part& part : parts_) out += part.text();
  return out;
}

Rect InputSession::caretRect() const {
  if (auto live = liveClient()) return live->caretRectInScreen();
  return Rect::zero();
}

std::vector<CompositionSegment> InputSession::engineSegments() const {
  std::vector<CompositionSegment> segments;
  segments.reserve(parts_.size());
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    if (part.isChinese()) {
      segments.push_back(CompositionSegment::keys(part.text()));
    } else if (part.pinned()) {
      segments.push_back(CompositionSegment::literal(*part.pinned()));
    } else if (i + 1 == parts_.size() && englishTokenOpen_) {
      // Still being typed: shown as it will be committed (Github as GitHub),
      // so the key that closes it commits what row 0 showed.
      segments.push_back(CompositionSegment::literal(deps_.englishFormatter.format(part.text())));
    } else if (const auto runOn = runOnIntoKeys(i)) {
      // A word closed where a listed word ends, while the keys after it
      // spell no pinyin: the word went on (Chat, then gpt).
      segments.push_back(CompositionSegment::literal(runOn->first));
      segments.push_back(CompositionSegment::keys(runOn->second));
      ++i;
    } else {
      // Closing keeps the token as it was shown while open: a word no list
      // knows stays whole even where its tail spells syllables (Ollama,
      // Hokkaido).
      segments.push_back(CompositionSegment::literal(deps_.englishFormatter.format(part.text())));
    }
  }
  return segments;
}

std::optional<std::pair<std::string, std::string>> InputSession::runOnIntoKeys(std::size_t index) const {
  if (index + 1 >= parts_.size() || !parts_[index + 1].isChinese()) return std::nullopt;
  const std::string& keys = parts_[index + 1].text();
  const bool lowerLetters =
      !keys.empty() && std::all_of(keys.begin(), keys.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!lowerLetters || SyllableSpelling::spellsSyllableKeys(keys, SyllableSpelling::xiaohe())) return std::nullopt;
  const std::string word = parts_[index].text() + keys;
  const std::optional<std::size_t> head = SyllableSpelling::englishHeadBeforeSyllables(word, SyllableSpelling::xiaohe());
  if (!head || *head <= parts_[index].text().size()) return std::nullopt;
  return std::pair{word.substr(0, *head), word.substr(*head)};
}

void InputSession::waitForCoordinatorCalls() {
  submitChain_.join();
  polishChain_.join();
  completionChain_.join();
}

}  // namespace brevanto
