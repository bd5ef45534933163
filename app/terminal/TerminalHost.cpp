/*
 * Wires two text fields, a candidate window and the learning and model machinery into one
 * environment, then steers keystrokes through it. A key goes first to the session of the focused
 * field; a key-down that the session declines goes on to the field, and a send key among those is
 * also reported to the learning loop. With scripted time, the settle methods alternate between
 * running loop jobs and moving the manual clock until background work is done.
 */
#include "app/terminal/TerminalHost.h"

#include <thread>

#include "app/environment/LLMStatusLine.h"
#include "app/terminal/TerminalPollTarget.h"

namespace brevanto::terminal {

TerminalHost::TerminalHost(const EngineData& data, runtime::MainLoop& loop, ModelTime modelTime,
                           const std::filesystem::path& userDictionary, ModelBackends::Sources backends)
    : fields_{std::make_shared<TerminalTextClient>(1), std::make_shared<TerminalTextClient>(2)},
      window_(std::make_shared<TerminalCandidateRenderer>()),
      context_(std::make_shared<TerminalContextReader>()),
      loop_(loop) {
  // Made before the environment, which is given the raw pointer for both clocks below; in live
  // mode that pointer is null.
  if (modelTime == ModelTime::scripted) scriptedClock_ = std::make_unique<runtime::ManualClock>();
  AppEnvironment::FrontEnd frontEnd;
  frontEnd.context = context_;
  frontEnd.renderer = window_;
  // The target looks up focus_ at each call, so polling follows a focus change without being told.
  frontEnd.pollTarget = std::make_shared<TerminalPollTarget>(loop, [this] { return fields_[focus_]; });
  frontEnd.observeCommits = [this](std::shared_ptr<CommitObserver> learning) {
    observer_ = std::make_shared<TerminalCommitObserver>(std::move(learning));
    return std::shared_ptr<CommitObserver>(observer_);
  };
  frontEnd.modelClock = scriptedClock_.get();
  frontEnd.pollClock = scriptedClock_.get();
  AppEnvironment::Places places;
  places.userDictionary = userDictionary;
  if (scriptedClock_) backends.watchInterval.reset();
  places.backends = std::move(backends);
  environment_ = std::make_unique<AppEnvironment>(data, loop, std::move(frontEnd), std::move(places));
  sessionFor(0).attach(fields_[0]);
}

TerminalHost::~TerminalHost() {
  end();
  // The poll loop reads the fields through this object.
  if (SendDetectionPoller* poller = environment_->poller()) poller->stop();
}

std::string TerminalHost::statusNotice() const {
  AppEnvironment& environment = *environment_;
  std::string notice;
  if (environment.userDictionaryProblem()) notice = AppEnvironment::userDictionaryNotice;
  const auto add = [&notice](const std::string& piece) {
    if (!notice.empty()) notice += " · ";
    notice += piece;
  };
  if (environment.developerMode().isOn()) {
    add(environment.llmStatusLine());
    return notice;
  }
  const LLMBackendID backend = environment.activeBackend.get();
  add("模型：" + LLMStatusLine::backendName(backend));
  if (const std::optional<std::string> error =
          LLMStatusLine::errorLine(backend, environment.activeBackendAvailability.get(), false)) {
    add(*error);
  }
  return notice;
}

InputSession& TerminalHost::sessionFor(std::size_t index) {
  if (!sessions_[index]) {
    SessionHost& host = environment_->sessions();
    sessions_[index] = host.cache().session(fields_[index]->addressToken(), [&] {
      return std::make_shared<InputSession>(host.makeDependencies(), LearningSessionID::unique(), loop_);
    });
  }
  return *sessions_[index];
}

void TerminalHost::moveFocus() {
  // Detaching comes first, while focus_ still names the old field; the index then wraps, 0 to 1
  // and 1 back to 0.
  sessionFor(focus_).detach();
  focus_ = (focus_ + 1) % fields_.size();
  sessionFor(focus_).attach(fields_[focus_]);
}

void TerminalHost::drainLearning() {
  for (;;) {
    loop_.runUntilIdle();
    SendDetectionPoller* poller = environment_->poller();
    LearningLoopCoordinator* learning = environment_->learning();
    if (poller == nullptr || learning == nullptr) break;
    // A poller asleep on the manual clock counts as idle: this loop does not move that clock, so
    // waiting for the sleeper would not end.
    const bool pollRunning = poller->isRunning() && scriptedClock_->sleeperCount() == 0;
    if (!pollRunning && !learning->isLearning()) break;
    std::this_thread::yield();
  }
  // Overlay updates the last task posted.
  loop_.runUntilIdle();
}

void TerminalHost::settleLearning() {
  if (!scriptedClock_) return;
  // A commit's poke polls at once.
  drainLearning();
  if (environment_->poller() == nullptr || !environment_->poller()->isRunning()) return;
  // The first drain has left the poller waiting on the clock, so this step completes its sleep and
  // lets it poll again.
  scriptedClock_->advance(kPollInterval);
  drainLearning();
}

void TerminalHost::settleModels() {
  if (!scriptedClock_) return;
  const auto busy = [this] {
    AppEnvironment& environment = *environment_;
    return environment.correction().isBusy() || environment.polish().isBusy() || environment.completion().isBusy();
  };
  for (;;) {
    // Calls still on their way to the coordinators might not show up as busy, so they are waited
    // for first.
    session().waitForCoordinatorCalls();
    if (!busy()) {
      // Nothing runs: done once no event is left to apply (an applied
      // event may queue the next request).
      if (loop_.runUntilIdle() == 0) return;
      continue;
    }
    // A request waits out its debounce on the scripted clock and may read
    // the caret context through a job on this loop.
    if (scriptedClock_->sleeperCount() > 0) {
      scriptedClock_->advance(LLMCorrectionCoordinator::defaultDebounceCeiling);
    }
    // A request may be waiting for a job on this loop, so the loop is run before the busy check is
    // repeated.
    loop_.runUntilIdle();
    std::this_thread::yield();
  }
}

void TerminalHost::end() {
  if (ended_) return;
  // Set first, so the destructor's call after an explicit end() does nothing and press() answers
  // quit from now on.
  ended_ = true;
  const std::size_t other = (focus_ + 1) % fields_.size();
  // The other field may never have had the focus, in which case it has no session.
  if (sessions_[other]) sessions_[other]->sessionWillEnd();
  sessions_[focus_]->sessionWillEnd();
}

bool TerminalHost::isFocusKey(const Keystroke& key) {
  const KeyEvent* event = key.keyDown();
  return event != nullptr && event->modifiers.contains(KeyModifiers::control) &&
         event->charactersIgnoringModifiers == "n";
}

bool TerminalHost::isQuitKey(const Keystroke& key) {
  const KeyEvent* event = key.keyDown();
  return event != nullptr && event->modifiers.contains(KeyModifiers::control) &&
         event->charactersIgnoringModifiers == "c";
}

bool TerminalHost::isSendKey(const KeyEvent& event) {
  // Shift is not among the excluded modifiers, so Shift-Return counts as a send too.
  return (event.keyCode == SpecialKeyCode::returnKey || event.keyCode == SpecialKeyCode::keypadEnter) &&
         event.modifiers.isDisjoint(KeyModifiers{KeyModifiers::control, KeyModifiers::option, KeyModifiers::command});
}

void TerminalHost::reportSend() {
  // Return that reached the field ends what it held, as the learning loop
  // hears it from every front end.
  if (LearningLoopCoordinator* learning = environment_->learning()) learning->recordSendKey(field().signature());
}

TerminalHost::Press TerminalHost::press(const Keystroke& key) {
  Press result;
  if (ended_ || isQuitKey(key)) {
    result.quit = true;
    return result;
  }
  if (isFocusKey(key)) {
    armedEscape_.reset();
    moveFocus();
    return result;
  }
  for (const KeyEvent& event : key.events) {
    const bool consumed = session().handle(event);
    // Other event kinds are for the session alone: they neither reach the field nor count in the
    // result.
    if (event.kind != KeyEvent::Kind::keyDown) continue;
    if (consumed) {
      result.consumed = true;
    } else {
      result.passed = true;
      field().receive(event);
      if (isSendKey(event)) reportSend();
    }
  }
  const KeyEvent* down = key.keyDown();
  // An Escape that the session consumed fails this test and so disarms an earlier one, as does a
  // different key in between.
  const bool passedEscape = down != nullptr && down->keyCode == SpecialKeyCode::escape &&
                            down->modifiers.isEmpty() && result.passed;
  if (!passedEscape) {
    armedEscape_.reset();
    return result;
  }
  const runtime::Clock::Instant now = loop_.clock().now();
  // The bound is inclusive: with the first Escape at 10.0 s, one at 11.0 s quits, while one at
  // 11.2 s arms a new window that lasts until 12.2 s.
  if (armedEscape_ && now - *armedEscape_ <= kQuitEscapeWindow) {
    result.quit = true;
    armedEscape_.reset();
  } else {
    result.quitArmed = true;
    armedEscape_ = now;
  }
  return result;
}

}  // namespace brevanto::terminal
