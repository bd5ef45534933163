/*
 * Reads and changes the model settings for the model page. A setter applies its change through the
 * back-ends or the defaults file and then returns a fresh state(), so the caller sees what holds
 * now even when its input was ignored. Ids arrive as text and are parsed here before a back-end
 * gets them. Stored keys are read for saves and tests but leave for the page only as a yes or no.
 */
#include "app/engineexports/ModelAreaService.h"

#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMConfig.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "llm/models/ModelPreset.h"
#include "llm/models/ModelPresetResolver.h"
#include "platform/SecretStore.h"

namespace brevanto::settings {
namespace {

// Names the stores' own errors by type and token, as in RemoteProfileStoreError(invalidID), the
// form saveProfile also uses for the errors it raises itself. Other exceptions give their what()
// text.
std::string describe(const std::exception& error) {
  if (const auto* secret = dynamic_cast<const platform::SecretStoreError*>(&error)) {
    return "SecretStoreError(" + secret->logToken() + ")";
  }
  if (const auto* store = dynamic_cast<const remote::RemoteProfileStoreError*>(&error)) {
    return "RemoteProfileStoreError(" + store->token() + ")";
  }
  return error.what();
}

std::optional<platform::Uuid> uuid(std::string_view text) { return platform::Uuid::parse(text); }

// The stored key goes only to the address it was stored with: a caller
// that names another one must type the key again. A profile without a
// stored key has nothing to protect.
bool storedKeyMayGoTo(const remote::RemoteLLMProfile& stored, std::string_view baseURL) {
  if (stored.config.apiKey.empty()) return true;
  // Both addresses are compared in normal form. The test of storedBase is needed because two empty
  // optionals compare equal: without it a stored address that can't be normalized would match any
  // other such address.
  const std::optional<std::string> storedBase = remote::normalizedBaseURL(stored.config.baseURL);
  return storedBase && storedBase == remote::normalizedBaseURL(baseURL);
}

// Leaves the key out; profileForEditing sets hasStoredKey afterwards.
ProfileFields fieldsOf(const remote::RemoteLLMProfile& profile) {
  return {profile.id.text(), profile.name, profile.config.baseURL, profile.config.model,
          profile.reasoningEffortRejected};
}

}  // namespace

ModelAreaService::ModelAreaService(ModelBackends& backends, std::filesystem::path defaultsPath, Hooks hooks)
    : backends_(backends), defaultsPath_(std::move(defaultsPath)), hooks_(std::move(hooks)) {}

ModelAreaState ModelAreaService::state() {
  // Comes first so that everything below reads the reloaded settings.
  backends_.reloadNow();
  ModelAreaState out;
  out.statuses = backends_.probeBackends();
  // activeStatus has no default, so without it the two active fields keep their initial values;
  // the other hooks are called unchecked and must not be empty.
  if (hooks_.activeStatus) {
    const LLMRuntimeStatus active = hooks_.activeStatus();
    out.activeBackend = active.id;
    out.activeAvailability = active.availability;
  }
  platform::DefaultsStore defaults(defaultsPath_);
  out.preference = defaults.string(llm::backendPreferenceKey).value_or("");
  // A model id that belongs to no preset is reported as light.
  out.modelPreset = std::string(
      llm::rawValue(llm::modelPresetForModelID(backends_.modelManager()->modelID()).value_or(llm::ModelPreset::light)));
  out.fallbackOnRateLimit = backends_.fallbackOnRateLimit();
  // One copy of the set serves the active config, the list and the active id, so the three agree.
  const remote::RemoteLLMProfileSet profiles = backends_.profiles();
  out.remoteModel = profiles.activeConfig().model;
  for (const remote::RemoteLLMProfile& profile : profiles.profiles) out.profiles.push_back(fieldsOf(profile));
  if (profiles.activeID) out.activeProfileID = profiles.activeID->text();
  out.resetsAt = hooks_.resetsAt();
  out.statusLine = hooks_.statusLine();
  out.download = hooks_.downloadState();
  return out;
}

ModelAreaState ModelAreaService::setPreference(std::string_view raw) {
  backends_.setPreference(llm::backendPreference(raw).value_or(llm::LLMBackendPreference::automatic));
  return state();
}

ModelAreaState ModelAreaService::setFallbackOnRateLimit(bool enabled) {
  backends_.setFallbackOnRateLimit(enabled);
  return state();
}

ModelAreaState ModelAreaService::setModelPreset(std::string_view raw) {
  const std::optional<llm::ModelPreset> preset = llm::modelPreset(raw);
  // An unknown or undistributed preset writes nothing. The returned state takes its preset from
  // the model manager's id, not from this file.
  if (preset && llm::isDistributed(*preset)) {
    platform::DefaultsStore defaults(defaultsPath_);
    llm::ModelPresetResolver::persist(*preset, defaults);
  }
  return state();
}

std::optional<ProfileFields> ModelAreaService::profileForEditing(std::string_view id) {
  const std::optional<platform::Uuid> parsed = uuid(id);
  if (!parsed) return std::nullopt;
  const std::optional<remote::RemoteLLMProfile> profile = backends_.profileForEditing(*parsed);
  if (!profile) return std::nullopt;
  ProfileFields fields = fieldsOf(*profile);
  fields.hasStoredKey = !profile->config.apiKey.empty();
  return fields;
}

ModelAreaState ModelAreaService::saveProfile(const ProfileFields& fields, const KeyChange& key) {
  const std::optional<platform::Uuid> id = uuid(fields.id);
  if (!id) throw ModelAreaError("RemoteProfileStoreError(invalidID)");
  // An endpoint is an http or https address; an empty one is a profile
  // still being filled in.
  if (!fields.baseURL.empty() && !remote::normalizedBaseURL(fields.baseURL)) {
    throw ModelAreaError("RemoteProfileStoreError(invalidBaseURL)");
  }
  // Starts out with the typed key; when key.replace is set, that key is saved as it stands, even
  // an empty one.
  remote::RemoteLLMProfile profile{*id, fields.name, {fields.baseURL, fields.model, key.key},
                                   fields.reasoningEffortRejected};
  if (!key.replace) {
    // Keeping the key means reading it back here, since the page never had it. An id with no
    // stored profile gets an empty key.
    const std::optional<remote::RemoteLLMProfile> stored = backends_.profileForEditing(*id);
    if (stored && !storedKeyMayGoTo(*stored, fields.baseURL)) {
      throw ModelAreaError("RemoteProfileStoreError(keyNeededForNewAddress)");
    }
    profile.config.apiKey = stored ? stored->config.apiKey : std::string();
  }
  // Only the write is wrapped, so the errors raised above keep their own text.
  try {
    backends_.saveProfile(profile);
  } catch (const std::exception& error) {
    throw ModelAreaError(describe(error));
  }
  return state();
}

ModelAreaState ModelAreaService::switchProfile(std::string_view id) {
  if (const std::optional<platform::Uuid> parsed = uuid(id)) backends_.switchProfile(*parsed);
  return state();
}

ModelAreaState ModelAreaService::deleteProfile(std::string_view id) {
  const std::optional<platform::Uuid> parsed = uuid(id);
  if (!parsed) return state();
  try {
    backends_.deleteProfile(*parsed);
  } catch (const std::exception& error) {
    throw ModelAreaError(describe(error));
  }
  return state();
}

remote::RemoteProbeResult ModelAreaService::testEndpoint(const EndpointDraft& draft, runtime::Clock::Duration timeout,
                                                         const runtime::Clock& clock) {
  remote::RemoteLLMConfig config{draft.baseURL, draft.model, draft.key.key};
  // The draft needs no saved profile: a malformed or unknown id is tested with an empty key. A
  // stored key asked to go to another address comes back as a failed result, where saveProfile
  // throws.
  if (!draft.key.replace) {
    const std::optional<platform::Uuid> id = uuid(draft.id);
    const std::optional<remote::RemoteLLMProfile> stored = id ? backends_.profileForEditing(*id) : std::nullopt;
    if (stored && !storedKeyMayGoTo(*stored, draft.baseURL)) {
      return remote::RemoteProbeResult::failure(std::string(keyNeededForNewAddress));
    }
    config.apiKey = stored ? stored->config.apiKey : std::string();
  }
  remote::CurlChatTransport transport;
  return remote::RemoteLLMProvider::probe(config, transport, timeout, clock);
}

}  // namespace brevanto::settings
