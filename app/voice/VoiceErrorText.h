#pragma once

// The user texts of dictation: what the badge says for each voice error,
// and the device suffix of the recording hint.

#include <optional>
#include <string>

#include "app/voice/VoiceInputDevices.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto::VoiceErrorText {

// Empty for the silent errors (none, too short, cancelled).
std::string message(const std::optional<VoiceError>& error, bool developerMode);
// "（name）" for a device other than the default, the name trimmed and cut
// to 23 characters and "…" from 25 characters on; empty otherwise.
std::string suffix(const std::optional<VoiceInputDevice>& device);

}  // namespace brevanto::VoiceErrorText
