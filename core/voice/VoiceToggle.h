#pragma once

// What one press of the dictation hot key does. The key toggles: one press
// starts recording, the next stops it; releasing it never stops anything.
// A press within 1.2 s of the previous one is ignored only while no
// release was delivered since the last change of turn (a key repeat or a
// doubled event), so the first press after launch always counts.

#include <chrono>
#include <string_view>

#include "platform/runtime/Clock.h"

namespace brevanto::VoiceToggle {

enum class PressAction { start, stop, rememberStop, ignore, retry, busy };

// The case name, as the press log prints it.
std::string_view caseName(PressAction action);

inline constexpr std::chrono::milliseconds repeatGuard{1200};
// Counted as the time since the previous press when there was none.
inline constexpr std::chrono::seconds noEarlierPress{3600};

struct PressState {
  bool canStopOnNextPress = false;  // a release was delivered since the last change of turn
  bool recording = false;
  bool isStarting = false;
  bool sessionTurnLive = false;
  bool retryPending = false;
};

// The first rule that applies, in this order: ignore, stop, rememberStop,
// busy, retry, start.
PressAction decide(const PressState& state, runtime::Clock::Duration sincePreviousPress);

}  // namespace brevanto::VoiceToggle
