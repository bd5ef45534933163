/*
 * Maps the state at a key press to one action by testing the rules in turn, so the first match
 * wins, and gives each action its name as text.
 */
#include "core/voice/VoiceToggle.h"

namespace brevanto::VoiceToggle {

std::string_view caseName(PressAction action) {
  switch (action) {
    case PressAction::start: return "start";
    case PressAction::stop: return "stop";
    case PressAction::rememberStop: return "rememberStop";
    case PressAction::ignore: return "ignore";
    case PressAction::retry: return "retry";
    case PressAction::busy: return "busy";
  }
  return "start";
}

PressAction decide(const PressState& state, runtime::Clock::Duration sincePreviousPress) {
  // The comparison is strict: a press exactly 1200 ms after the previous one goes on to the rules
  // below.
  if (!state.canStopOnNextPress && sincePreviousPress < repeatGuard) return PressAction::ignore;
  if (state.recording) return PressAction::stop;
  if (state.isStarting) return PressAction::rememberStop;
  if (state.sessionTurnLive) return PressAction::busy;
  if (state.retryPending) return PressAction::retry;
  return PressAction::start;
}

}  // namespace brevanto::VoiceToggle
