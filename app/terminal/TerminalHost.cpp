#include "app/terminal/TerminalHost.h"

namespace brevanto::terminal {
namespace {

// As many fields as the application keeps sessions for.
constexpr std::int64_t kSessionCapacity = 5;

}  // namespace

TerminalHost::TerminalHost(const EngineData& data, runtime::MainLoop& loop)
    : field_(std::make_shared<TerminalTextClient>()),
      window_(std::make_shared<TerminalCandidateRenderer>()),
      context_(std::make_shared<TerminalContextReader>()),
      observer_(std::make_shared<TerminalCommitObserver>()),
      sessions_(kSessionCapacity),
      loop_(loop) {
  // No model back-end on this host yet: no coordinators, so the model rows
  // stay unavailable and the engine's sentence is the recommendation.
  SessionDependencies deps(std::make_shared<ConversionCandidateEngine>(data.engine), nullptr,
                           context_, window_, observer_, [] { return UserBoostOverlay::empty(); },
                           1, data.englishFormatter);
  session_ = sessions_.session(field_->addressToken(), [&] {
    return std::make_shared<InputSession>(deps, LearningSessionID::unique(), loop);
  });
  session_->attach(field_);
}

TerminalHost::~TerminalHost() { end(); }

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
