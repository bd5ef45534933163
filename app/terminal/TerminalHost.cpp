#include "app/terminal/TerminalHost.h"

#include <thread>

#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/RichContextRead.h"
#include "app/terminal/TerminalPollTarget.h"
#include "platform/BundleIdentifier.h"

namespace brevanto::terminal {
namespace {

// As many fields as the application keeps sessions for.
constexpr std::int64_t kSessionCapacity = 5;

std::shared_ptr<UserDictStore> openUserDictionary(const std::filesystem::path& path) {
  try {
    return std::make_shared<UserDictStore>(path);
  } catch (const std::exception& error) {
    throw TerminalHost::UserDictionaryFailure(error.what());
  }
}

}  // namespace

std::filesystem::path TerminalHost::defaultUserDictionary() {
  return UserDictStore::applicationSupportDefault(platform::kBundleIdentifier);
}

TerminalHost::TerminalHost(const EngineData& data, runtime::MainLoop& loop, ModelTime modelTime,
                           const std::filesystem::path& userDictionary, TerminalModelBackends::Sources backends)
    : fields_{std::make_shared<TerminalTextClient>(1), std::make_shared<TerminalTextClient>(2)},
      window_(std::make_shared<TerminalCandidateRenderer>()),
      context_(std::make_shared<TerminalContextReader>()),
      loop_(loop),
      styles_(PolishStyleStore::applicationSupportDefault(platform::kBundleIdentifier)),
      cache_(kSessionCapacity) {
  if (modelTime == ModelTime::scripted) scriptedClock_ = std::make_unique<runtime::ManualClock>();
  store_ = openUserDictionary(userDictionary);
  overlay_ = std::make_shared<OverlayHost>(store_->loadBoostOverlay());
  std::optional<EnglishLexicon> english;
  if (data.engine.english().count() > 0) english = data.engine.english();
  learning_ = std::make_shared<LearningLoopCoordinator>(store_, overlay_, data.readings, data.engine.decoder(),
                                                        data.engine.sharedLexicon(), kSessionCapacity,
                                                        DiffLearner::Config{}, std::move(english), loop);
  const runtime::Clock& pollClock = scriptedClock_ ? *scriptedClock_ : loop.clock();
  poller_ = std::make_shared<SendDetectionPoller>(learning_, kPollInterval, pollClock, loop);
  auto pollTarget = std::make_shared<TerminalPollTarget>(loop, [this] { return fields_[focus_]; });
  observer_ = std::make_shared<TerminalCommitObserver>(
      std::make_shared<CommitLearningBridge>(learning_, poller_, std::move(pollTarget)));
  // The coordinators start over the null provider; the back-end chosen from
  // the stored settings replaces it below, before the first key.
  const std::shared_ptr<LLMCorrectionProvider> provider = std::make_shared<NullProvider>();
  LLMCorrectionCoordinator::Options options;
  if (scriptedClock_) options.clock = scriptedClock_.get();
  options.richContext = [&loop, reader = context_](std::int64_t before, std::int64_t after) {
    return readRichContextAnswer(loop, reader, before, after);
  };
  options.validator = CorrectionValidator(data.readings, data.engine.decoder());
  correction_ = std::make_shared<LLMCorrectionCoordinator>(
      provider, std::make_shared<ConversionCorrectionEngine>(data.engine),
      data.engine.config(), std::move(options));
  LLMPolishCoordinator::Options polishOptions;
  LLMCompletionCoordinator::Options completionOptions;
  if (scriptedClock_) {
    polishOptions.clock = scriptedClock_.get();
    completionOptions.clock = scriptedClock_.get();
  }
  polish_ = std::make_shared<LLMPolishCoordinator>(provider, styles_.selected(), true,
                                                   PolishValidator(), polishOptions);
  completion_ = std::make_shared<LLMCompletionCoordinator>(
      provider, true, CompletionValidator(), completionOptions);
  if (scriptedClock_) backends.watchInterval.reset();
  backends_ = std::make_unique<TerminalModelBackends>(
      std::move(backends),
      [correction = correction_, polish = polish_, completion = completion_](
          const std::shared_ptr<LLMCorrectionProvider>& chosen) {
        correction->setProvider(chosen);
        polish->setProvider(chosen);
        completion->updateProvider(chosen);
      },
      [correction = correction_] { return correction->currentBackendStatus(); });
  // The two rows are engaged only while a back-end that can answer is in
  // use; over the null provider they would only ever show their empty text.
  const auto live = [backends = backends_.get()] { return backends->currentID() != LLMBackendID::null; };
  // The engine reads the live overlay at every conversion, so an update
  // applied on the loop counts from the next keystroke on.
  deps_ = SessionDependencies(std::make_shared<ConversionCandidateEngine>(data.engine), correction_, context_,
                              window_, observer_, [overlay = overlay_] { return overlay->snapshot(); }, 1,
                              data.englishFormatter, polish_, live, completion_, live,
                              LLMPolishCoordinator::minHanziForPolish);
  sessionFor(0).attach(fields_[0]);
}

TerminalHost::~TerminalHost() {
  end();
  // The poll loop reads the fields through this object.
  poller_->stop();
}

InputSession& TerminalHost::sessionFor(std::size_t index) {
  if (!sessions_[index]) {
    sessions_[index] = cache_.session(fields_[index]->addressToken(), [&] {
      return std::make_shared<InputSession>(deps_, LearningSessionID::unique(), loop_);
    });
  }
  return *sessions_[index];
}

void TerminalHost::moveFocus() {
  sessionFor(focus_).detach();
  focus_ = (focus_ + 1) % fields_.size();
  sessionFor(focus_).attach(fields_[focus_]);
}

void TerminalHost::drainLearning() {
  for (;;) {
    loop_.runUntilIdle();
    const bool pollRunning = poller_->isRunning() && scriptedClock_->sleeperCount() == 0;
    if (!pollRunning && !learning_->isLearning()) break;
    std::this_thread::yield();
  }
  // Overlay updates the last task posted.
  loop_.runUntilIdle();
}

void TerminalHost::settleLearning() {
  if (!scriptedClock_) return;
  // A commit's poke polls at once.
  drainLearning();
  if (!poller_->isRunning()) return;
  scriptedClock_->advance(kPollInterval);
  drainLearning();
}

void TerminalHost::settleModels() {
  if (!scriptedClock_) return;
  const auto busy = [this] {
    return correction_->isBusy() || polish_->isBusy() || completion_->isBusy();
  };
  for (;;) {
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
    loop_.runUntilIdle();
    std::this_thread::yield();
  }
}

void TerminalHost::end() {
  if (ended_) return;
  ended_ = true;
  const std::size_t other = (focus_ + 1) % fields_.size();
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
    if (event.kind != KeyEvent::Kind::keyDown) continue;
    if (consumed) {
      result.consumed = true;
    } else {
      result.passed = true;
      field().receive(event);
    }
  }
  const KeyEvent* down = key.keyDown();
  const bool passedEscape = down != nullptr && down->keyCode == SpecialKeyCode::escape &&
                            down->modifiers.isEmpty() && result.passed;
  if (!passedEscape) {
    armedEscape_.reset();
    return result;
  }
  const runtime::Clock::Instant now = loop_.clock().now();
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
