#include "app/terminal/TerminalHost.h"

#include <thread>

#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/RichContextRead.h"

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
      sessions_(kSessionCapacity) {
  if (modelTime == ModelTime::scripted) scriptedClock_ = std::make_unique<runtime::ManualClock>();
  // No model back-end on this host yet: the correction coordinator runs
  // over the null provider, which declines everything, so the model rows
  // end unavailable and the engine's sentence is the recommendation.
  LLMCorrectionCoordinator::Options options;
  if (scriptedClock_) options.clock = scriptedClock_.get();
  options.richContext = [&loop, reader = context_](std::int64_t before, std::int64_t after) {
    return readRichContextAnswer(loop, reader, before, after);
  };
  options.validator = CorrectionValidator(data.readings, data.engine.decoder());
  correction_ = std::make_shared<LLMCorrectionCoordinator>(
      std::make_shared<NullProvider>(), std::make_shared<ConversionCorrectionEngine>(data.engine),
      data.engine.config(), std::move(options));
  SessionDependencies deps(std::make_shared<ConversionCandidateEngine>(data.engine), correction_,
                           context_, window_, observer_, [] { return UserBoostOverlay::empty(); },
                           1, data.englishFormatter);
  session_ = sessions_.session(field_->addressToken(), [&] {
    return std::make_shared<InputSession>(deps, LearningSessionID::unique(), loop);
  });
  session_->attach(field_);
}

TerminalHost::~TerminalHost() { end(); }

void TerminalHost::settleModels() {
  if (!scriptedClock_) return;
  session_->waitForCoordinatorCalls();
  loop_.runUntilIdle();
  while (correction_->isBusy()) {
    // A pass waits out its debounce on the scripted clock and reads the
    // caret context through a job on this loop.
    if (scriptedClock_->sleeperCount() > 0) {
      scriptedClock_->advance(LLMCorrectionCoordinator::defaultDebounceCeiling);
    }
    loop_.runUntilIdle();
    std::this_thread::yield();
  }
  loop_.runUntilIdle();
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
  passedEscapes_ = passedEscape ? passedEscapes_ + 1 : 0;
  result.quit = passedEscapes_ >= 2;
  return result;
}

}  // namespace brevanto::terminal
