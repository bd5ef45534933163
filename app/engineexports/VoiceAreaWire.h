#pragma once

// The Voice area of the engine's bus object: the dictation switch, the
// preference for an external microphone, the device the next recording
// uses, and the on-device speech model's state with its download. Both
// sides use these names and encodings: the engine's export and the settings
// program's link.
//
// A model state crosses as (kind, fraction, failure text), the kind one of
// "downloading", "failed", "missing", "ready".

#include <glib.h>

#include <optional>
#include <string_view>

#include "app/voice/VoiceInputDevices.h"

namespace brevanto::voicebus {

inline constexpr std::string_view area = "Voice";
// Emitted with (state) each time the speech model's state changes.
inline constexpr std::string_view modelStateSignal = "ModelStateChanged";

inline constexpr std::string_view introspection = R"xml(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Voice">
    <method name="Switches">
      <arg name="voiceEnabled" type="b" direction="out"/>
      <arg name="prefersExternalMicrophone" type="b" direction="out"/>
    </method>
    <method name="SetVoiceEnabled"><arg name="on" type="b" direction="in"/></method>
    <method name="SetPrefersExternalMicrophone"><arg name="on" type="b" direction="in"/></method>
    <method name="InputDevice">
      <arg name="prefersExternal" type="b" direction="in"/>
      <arg name="found" type="b" direction="out"/><arg name="name" type="s" direction="out"/>
    </method>
    <method name="RefreshModelState"><arg name="state" type="(sds)" direction="out"/></method>
    <method name="DownloadModel"/>
    <method name="CancelModelDownload"/>
    <signal name="ModelStateChanged"><arg name="state" type="(sds)"/></signal>
  </interface>
</node>)xml";

// A floating value of type (sds).
GVariant* encodeModelState(const VoiceModelState& state);
// None for a value of another type or an unknown kind.
std::optional<VoiceModelState> decodeModelState(GVariant* value);

}  // namespace brevanto::voicebus
