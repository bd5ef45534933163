#include "app/terminal/TerminalHost.h"

#include <thread>

#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/RichContextRead.h"
#include "platform/BundleIdentifier.h"

namespace brevanto::terminal {
namespace {

// As many fields as the application keeps sessions for.
constexpr std::int64_t kSessionCapacity = 5;

}  // namespace

TerminalHost::TerminalHost(const EngineData& data, runtime::MainLoop& loop, ModelTime modelTime)
    : field_(std::make_shared<TerminalTextClient>()),
      window_(std::make_shared<TerminalCandidateRenderer>()),
      context_(std::make_shared<TerminalContextReader>()),
      observer_(std::make_shared<TerminalCommitObserver>()),
      loop_(loop),
      styles_(PolishStyleStore::applicationSupportDefault(platform::kBundleIdentifier)),
      sessions_(kSessionCapacity) {
  if (modelTime == ModelTime::scripted) scriptedClock_ = std::make_unique<runtime::ManualClock>();
  // No model back-end on this host yet: the three coordinators share the
  // null provider, which declines everything, so the correction row ends
  // unavailable and the engine's sentence is the recommendation.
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
  // The two rows are engaged only while a back-end that can answer is in
  // use; over the null provider they would only ever show their empty text.
  const auto live = [provider] { return provider->id() != LLMBackendID::null; };
  SessionDependencies deps(std::make_shared<ConversionCandidateEngine>(data.engine), correction_,
                           context_, window_, observer_, [] { return UserBoostOverlay::empty(); },
                           1, data.englishFormatter, polish_, live, completion_, live,
                           LLMPolishCoordinator::minHanziForPolish);
  session_ = sessions_.session(field_->addressToken(), [&] {
    return std::make_shared<InputSession>(deps, LearningSessionID::unique(), loop);
  });
  session_->attach(field_);
}

TerminalHost::~TerminalHost() { end(); }

void TerminalHost::settleModels() {
  if (!scriptedClock_) return;
  const auto busy = [this] {
    return correction_->isBusy() || polish_->isBusy() || completion_->isBusy();
  };
  for (;;) {
    session_->waitForCoordinatorCalls();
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
  session_->sessionWillEnd();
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
  for (const KeyEvent& event : key.events) {
    const bool consumed = session_->handle(event);
    if (event.kind != KeyEvent::Kind::keyDown) continue;
    if (consumed) {
      result.consumed = true;
    } else {
      result.passed = true;
      field_->receive(event);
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
