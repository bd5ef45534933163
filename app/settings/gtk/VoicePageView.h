#pragma once

// The voice tab: the dictation, microphone, speech-model and how-it-works
// sections over VoicePageModel.

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeVoicePageView(SettingsContext& context);

}  // namespace brevanto::settings
