/*
 * Offers the dictation switches, the microphone choice and the speech model's download on the bus.
 * handle() picks a branch by method name, asks the environment for settings and the voice wiring
 * for the model, and replies before it returns. Changes of the model's state travel apart from the
 * replies, as signals sent by the observer that addVoiceInterface() sets.
 */
#include "app/engineexports/VoiceExport.h"

#include <optional>

#include "app/enginebus/EngineBusNames.h"
#include "app/engineexports/VoiceAreaWire.h"

namespace brevanto {
namespace {

using enginebus::BusVariant;
using enginebus::MethodCall;

bool flagArgument(const MethodCall& call) {
  gboolean on = FALSE;
  // The format must match the whole tuple, so this serves just methods with one boolean argument.
  // GLib writes a gboolean here, which is wider than bool.
  g_variant_get(call.parameters(), "(b)", &on);
  return on != FALSE;
}

void handle(AppEnvironment& environment, VoiceWiring& voice, MethodCall call) {
  const std::string_view method = call.method();
  if (method == "Switches") {
    call.returnValue(BusVariant(g_variant_new("(bb)", static_cast<gboolean>(environment.voiceEnabled()),
                                              static_cast<gboolean>(environment.prefersContinuityMicrophone()))));
  } else if (method == "SetVoiceEnabled") {
    environment.setVoiceEnabled(flagArgument(call));
    call.returnValue();
  } else if (method == "SetPrefersExternalMicrophone") {
    environment.setPrefersContinuityMicrophone(flagArgument(call));
    call.returnValue();
  } else if (method == "InputDevice") {
    // The preference comes from the call, not from the stored setting, so a caller can ask about
    // either choice without changing it. With no device the answer is (false, "").
    const std::optional<VoiceInputDevice> device =
        VoiceInputDevices::resolve(VoiceInputDevices::available(), flagArgument(call));
    const std::string name = device ? device->name : std::string();
    call.returnValue(BusVariant(g_variant_new("(bs)", static_cast<gboolean>(device.has_value()), name.c_str())));
  } else if (method == "RefreshModelState") {
    // The disk check's answer follows as a signal when it changes the state.
    voice.refreshModelState();
    call.returnValue(BusVariant(g_variant_new("(@(sds))", voicebus::encodeModelState(voice.modelState()))));
  } else if (method == "DownloadModel") {
    voice.downloadSpeechModel();
    call.returnValue();
  } else if (method == "CancelModelDownload") {
    voice.cancelSpeechModelDownload();
    call.returnValue();
  } else {
    call.returnError("UnknownMethod", "no such method");
  }
}

}  // namespace

bool addVoiceInterface(enginebus::EngineBusServer& server, AppEnvironment& environment, VoiceWiring& voice,
                       std::string* problem) {
  // Set before the interface is added, and left set if that fails. It holds server by reference,
  // so server must exist for as long as voice may call it.
  voice.setModelStateObserver([&server](const VoiceModelState& state) {
    server.emitSignal(std::string(enginebus::interfacePrefix) + std::string(voicebus::area),
                      voicebus::modelStateSignal,
                      BusVariant(g_variant_new("(@(sds))", voicebus::encodeModelState(state))));
  });
  return server.addInterface(
      voicebus::introspection,
      [&environment, &voice](MethodCall call) { handle(environment, voice, std::move(call)); },
      [](std::string_view) -> std::optional<BusVariant> { return std::nullopt; }, problem);
}

}  // namespace brevanto
