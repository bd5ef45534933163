#pragma once

// The "Model" area of the engine's bus interface: its introspection and the
// typed values that cross it. What the model page shows (the resolved
// back-end, the probe's rows, the stored choices, the endpoint profiles
// without their keys, the local model's download state) travels as one
// ModelAreaState. An API key only ever travels into the engine, with a
// profile being saved or an endpoint being tested; no method returns one.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/enginebus/BusVariant.h"
#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMProviderAvailability.h"
#include "core/llm/remote/RemoteProbeResult.h"
#include "llm/backend/LLMBackendStatus.h"
#include "llm/models/MLXModelState.h"

namespace brevanto::settings {

inline constexpr std::string_view modelArea = "Model";
// Emitted with (state) when the local model's download state changes.
inline constexpr std::string_view downloadStateSignal = "DownloadStateChanged";
std::string_view modelAreaIntrospection();

// A profile as the page sees it: never its key.
struct ProfileFields {
  std::string id;
  std::string name;
  std::string baseURL;
  std::string model;
  bool reasoningEffortRejected = false;
  // Whether a key is stored for it: known only for a profile read for
  // editing (the state's list never reads keys); not part of the profile's
  // own wire form.
  bool hasStoredKey = false;
  friend bool operator==(const ProfileFields&, const ProfileFields&) = default;
};

// What a save does with the profile's stored key: keep it (the key field
// was not touched), or replace it with `key` (empty: remove it).
struct KeyChange {
  bool replace = false;
  std::string key;
};

// An endpoint under test, as typed; with keepStoredKey, the key stored for
// profile `id` is used (the field was not touched).
struct EndpointDraft {
  std::string id;
  std::string baseURL;
  std::string model;
  KeyChange key;
};

struct ModelAreaState {
  LLMBackendID activeBackend = LLMBackendID::null;
  LLMProviderAvailability activeAvailability;
  std::vector<llm::LLMBackendStatus> statuses;
  // The stored texts as they are (an unknown one included).
  std::string preference;
  std::string modelPreset;
  bool fallbackOnRateLimit = false;
  std::string remoteModel;  // the active profile's model name as stored
  std::optional<std::string> resetsAt;
  std::string statusLine;
  std::vector<ProfileFields> profiles;
  std::string activeProfileID;  // empty: none stored
  llm::MLXModelState download;
  friend bool operator==(const ModelAreaState&, const ModelAreaState&) = default;
};

namespace ModelAreaWire {

// (state) and back; nothing when the value has another shape.
enginebus::BusVariant encode(const ModelAreaState& state);
std::optional<ModelAreaState> decode(GVariant* tuple);
GVariant* encodeProfile(const ProfileFields& profile);
std::optional<ProfileFields> decodeProfile(GVariant* value);
GVariant* encodeDownload(const llm::MLXModelState& state);
std::optional<llm::MLXModelState> decodeDownload(GVariant* value);
enginebus::BusVariant encodeProbe(const remote::RemoteProbeResult& result);
std::optional<remote::RemoteProbeResult> decodeProbe(GVariant* tuple);

}  // namespace ModelAreaWire

}  // namespace brevanto::settings
