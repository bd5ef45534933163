/*
 * Keeps remote profiles in two places: their metadata as one JSON array in the defaults, and their
 * API keys in the secret store under an account made from the profile's identifier. Public calls
 * that touch stored state take the mutex, and the private helpers rely on it being held. Loads and
 * changes first run the migration of the older single configuration, then decode the array entry
 * by entry. Changes go through changeProfiles(), which edits the array inside one defaults update
 * and writes the active identifier afterwards.
 */
#include "core/llm/remote/RemoteLLMProfileStore.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/diagnostics/BrevantoLog.h"
#include "platform/JsonLimits.h"

namespace brevanto::remote {
namespace {

using nlohmann::json;

// The stored array read entry by entry: one entry that does not decode
// must not hide the others, and is kept as it was for the next write.
struct DecodedProfiles {
  std::vector<RemoteLLMProfile> profiles;
  json unreadable = json::array();
  bool damaged = false;  // the blob is no array, or some entry did not decode
};

// The five fields must be present with the right types, or the entry counts as unreadable. The key
// is left empty here and filled in by the load calls. An extra field in a readable entry is not
// carried into the next write, since profilesArray() rebuilds entries from these five.
std::optional<RemoteLLMProfile> decodeProfile(const json& element) {
  if (!element.is_object()) return std::nullopt;
  // Returns a pointer into `element`, or null when the field is missing or not a string, so the
  // results live no longer than the element.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = element.find(key);
    return it != element.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* id = text("id");
  const std::string* name = text("name");
  const std::string* baseURL = text("baseURL");
  const std::string* model = text("model");
  const auto flag = element.find("reasoningEffortRejected");
  if (!id || !name || !baseURL || !model || flag == element.end() || !flag->is_boolean()) return std::nullopt;
  const std::optional<platform::Uuid> uuid = platform::Uuid::parse(*id);
  if (!uuid) return std::nullopt;
  return RemoteLLMProfile{*uuid, *name, RemoteLLMConfig{*baseURL, *model, ""}, flag->get<bool>()};
}

DecodedProfiles decodeProfiles(const std::string& bytes) {
  DecodedProfiles decoded;
  const json parsed = platform::parseBoundedJson<json>(bytes);
  // A blob that is no array has no entries to put in `unreadable`, so the next write replaces it
  // whole; the copy set aside by changeProfiles() is what preserves it.
  if (!parsed.is_array()) {
    decoded.damaged = true;
    return decoded;
  }
  for (const json& element : parsed) {
    if (std::optional<RemoteLLMProfile> profile = decodeProfile(element)) {
      decoded.profiles.push_back(std::move(*profile));
    } else {
      decoded.unreadable.push_back(element);
      decoded.damaged = true;
    }
  }
  return decoded;
}

// The API key is left out, which keeps it from reaching the defaults even if a caller passes a set
// with keys filled in.
json profilesArray(const RemoteLLMProfileSet& set) {
  json array = json::array();
  for (const RemoteLLMProfile& profile : set.profiles) {
    array.push_back({{"id", profile.id.text()},
                     {"name", profile.name},
                     {"baseURL", profile.config.baseURL},
                     {"model", profile.config.model},
                     {"reasoningEffortRejected", profile.reasoningEffortRejected}});
  }
  return array;
}

std::optional<std::string> dumpStrict(const json& array) {
  try {
    return array.dump();  // strict: text that is not UTF-8 fails here
  } catch (const json::exception&) {
    BrevantoLog::model().error("remote profile metadata encode failed");
    return std::nullopt;
  }
}

// The profiles' array with the entries that could not be read after them,
// unchanged.
std::optional<std::string> encodeKeeping(const RemoteLLMProfileSet& set, const json& unreadable) {
  // Unreadable entries move to the end: a stored [A, bad, B] is written back as [A, B, bad].
  json array = profilesArray(set);
  for (const json& element : unreadable) array.push_back(element);
  return dumpStrict(array);
}

}  // namespace

RemoteLLMProfileStore::RemoteLLMProfileStore(platform::DefaultsStore& userDefaults, RemoteSecretStore& secrets)
    : userDefaults_(userDefaults), secrets_(secrets) {}

// A failed read gives the same empty string as a missing key, so callers cannot tell the two
// apart; the log line is the trace of a failure.
std::string RemoteLLMProfileStore::secretFor(const platform::Uuid& id) {
  try {
    return secrets_.read(RemoteSecretAccounts::account(id)).value_or("");
  } catch (const SecretStoreError& error) {
    BrevantoLog::model().error("remote secret read failed status=%{public}s", error.logToken().c_str());
  } catch (const std::exception&) {
    BrevantoLog::model().error("remote secret read failed status=%{public}s", "readFailed");
  }
  return {};
}

// Encodes the set alone, without unreadable entries. The migration uses it, through
// writeMetadata(), when there is no stored array whose entries could be lost.
std::optional<std::string> RemoteLLMProfileStore::encode(const RemoteLLMProfileSet& set) {
  return dumpStrict(profilesArray(set));
}

// Returns the set as written, or nothing when `change` declines by returning false; throws when
// the new array cannot be encoded. The caller holds the mutex.
std::optional<RemoteLLMProfileSet> RemoteLLMProfileStore::changeProfiles(
    const std::function<bool(RemoteLLMProfileSet&)>& change, const std::function<void()>& beforeWrite) {
  // Must come before the update: once an array is stored, migrateLegacyIfNeeded() takes the
  // migration as done, so a first save would otherwise hide the older configuration for good.
  migrateLegacyIfNeeded();
  RemoteLLMProfileSet set;
  if (const std::optional<std::string> active = userDefaults_.string(activeIDKey)) {
    set.activeID = platform::Uuid::parse(*active);
  }
  bool written = false;
  bool encodeFailed = false;
  std::optional<std::string> damagedBlob;
  // The array as the file holds it now, so a profile another process added
  // since this one read the defaults stays.
  userDefaults_.updateData(profilesKey, [&](const std::optional<std::string>& current) -> std::optional<std::string> {
    DecodedProfiles decoded = current ? decodeProfiles(*current) : DecodedProfiles{};
    set.profiles = std::move(decoded.profiles);
    if (!change(set)) return std::nullopt;
    std::optional<std::string> encoded = encodeKeeping(set, decoded.unreadable);
    if (!encoded) {
      encodeFailed = true;
      return std::nullopt;
    }
    // Runs between encoding and handing over the array. If it throws, the callback ends without
    // returning the new array, so a secret that could not be written brings no changed metadata
    // with it.
    if (beforeWrite) beforeWrite();
    if (decoded.damaged) damagedBlob = *current;
    written = true;
    return encoded;
  });
  // The failure is carried out of the callback in a flag and thrown once updateData() has
  // returned. The damaged copy is likewise stored after the update, as keepDamagedAside() uses the
  // same defaults.
  if (encodeFailed) throw RemoteProfileStoreError("metadataEncodeFailed");
  if (damagedBlob) keepDamagedAside(*damagedBlob);
  if (!written) return std::nullopt;
  // Between the two writes a reader may see the new array with the old identifier; active() copes
  // by falling back to the first profile.
  setActiveLocked(set.activeID);
  return set;
}

// Tries ".damaged", then ".damaged-2", ".damaged-3" and so on until a key is free, so an earlier
// copy is not overwritten. A blob already kept under one of the keys passed on the way is not
// stored twice.
void RemoteLLMProfileStore::keepDamagedAside(const std::string& blob) {
  const std::string base = std::string(profilesKey) + ".damaged";
  std::string key = base;
  for (int n = 2; userDefaults_.contains(key); ++n) {
    if (userDefaults_.data(key) == blob) return;
    key = base + "-" + std::to_string(n);
  }
  userDefaults_.setData(key, blob);
  BrevantoLog::model().error("remote profiles partly unreadable; the stored copy is kept aside");
}

void RemoteLLMProfileStore::store(const std::string& encoded, const std::optional<platform::Uuid>& activeID) {
  userDefaults_.setData(profilesKey, encoded);
  setActiveLocked(activeID);
}

bool RemoteLLMProfileStore::writeMetadata(const RemoteLLMProfileSet& set) {
  const std::optional<std::string> encoded = encode(set);
  if (!encoded) return false;
  store(*encoded, set.activeID);
  return true;
}

void RemoteLLMProfileStore::setActiveLocked(const std::optional<platform::Uuid>& id) {
  if (id) {
    userDefaults_.setString(activeIDKey, id->text());
  } else {
    userDefaults_.remove(activeIDKey);
  }
}

// Skips unreadable entries without a report; they stay in the stored array and are set aside at
// the next write. Loading can itself write, because it may run the migration, so it needs the
// mutex as much as a change does.
RemoteLLMProfileSet RemoteLLMProfileStore::loadMetadataLocked() {
  migrateLegacyIfNeeded();
  const std::optional<std::string> bytes = userDefaults_.data(profilesKey);
  if (!bytes) return RemoteLLMProfileSet::empty;
  RemoteLLMProfileSet set;
  set.profiles = decodeProfiles(*bytes).profiles;
  if (const std::optional<std::string> active = userDefaults_.string(activeIDKey)) {
    set.activeID = platform::Uuid::parse(*active);
  }
  return set;
}

RemoteLLMProfileSet RemoteLLMProfileStore::loadMetadata() {
  std::lock_guard lock(*mutex_);
  return loadMetadataLocked();
}

// Fills in the key of the active profile alone; the others come back with an empty key, as
// metadata.
RemoteLLMProfileSet RemoteLLMProfileStore::loadActive() {
  std::lock_guard lock(*mutex_);
  RemoteLLMProfileSet set = loadMetadataLocked();
  if (const RemoteLLMProfile* active = set.active()) {
    const platform::Uuid id = active->id;
    for (RemoteLLMProfile& profile : set.profiles) {
      if (profile.id == id) {
        profile.config.apiKey = secretFor(id);
        break;
      }
    }
    // Makes a fallback to the first profile explicit in the returned set; the stored identifier is
    // left as it is.
    set.activeID = id;
  }
  return set;
}

std::optional<RemoteLLMProfile> RemoteLLMProfileStore::loadProfile(const platform::Uuid& id) {
  std::lock_guard lock(*mutex_);
  RemoteLLMProfileSet set = loadMetadataLocked();
  for (RemoteLLMProfile& profile : set.profiles) {
    if (profile.id == id) {
      profile.config.apiKey = secretFor(id);
      return profile;
    }
  }
  return std::nullopt;
}

// An empty key means "no key" and removes the stored secret, so a profile loaded as metadata must
// get its key back, through loadProfile(), before it is saved here. The key is checked before
// anything is written.
void RemoteLLMProfileStore::save(const RemoteLLMProfile& profile, bool makeActive) {
  if (!isUsableAPIKey(profile.config.apiKey)) throw RemoteProfileStoreError("invalidKey");
  std::lock_guard lock(*mutex_);
  RemoteLLMProfile stored = profile;
  stored.config.apiKey.clear();
  const std::string account = RemoteSecretAccounts::account(profile.id);
  changeProfiles(
      [&](RemoteLLMProfileSet& set) {
        bool replaced = false;
        for (RemoteLLMProfile& existing : set.profiles) {
          if (existing.id == profile.id) {
            // Replaced in place, so the order stays, and with it the profile that active() falls
            // back to.
            existing = stored;
            replaced = true;
            break;
          }
        }
        if (!replaced) set.profiles.push_back(stored);
        // With no active identifier stored, the saved profile becomes active even when makeActive
        // is false.
        if (makeActive || !set.activeID) set.activeID = profile.id;
        return true;
      },
      // After the metadata is known to encode: metadata that cannot be
      // written must not leave a secret behind without its profile.
      [&] {
        if (!profile.config.apiKey.empty()) {
          secrets_.write(profile.config.apiKey, account);
        } else {
          secrets_.remove(account);
        }
      });
}

void RemoteLLMProfileStore::remove(const platform::Uuid& id) {
  std::lock_guard lock(*mutex_);
  // The secret goes first and outside the try: if its removal throws, the caller learns of it and
  // the profile is still listed, so the removal can be repeated.
  secrets_.remove(RemoteSecretAccounts::account(id));
  try {
    changeProfiles([&](RemoteLLMProfileSet& set) {
      std::erase_if(set.profiles, [&](const RemoteLLMProfile& profile) { return profile.id == id; });
      // Removing the active profile passes the role to the first one left: with A, B, C and B
      // active, A takes over. With none left the identifier is cleared.
      if (set.activeID == id) {
        set.activeID = set.profiles.empty() ? std::nullopt : std::optional(set.profiles.front().id);
      }
      return true;
    });
  } catch (const RemoteProfileStoreError&) {
    // Logged where it failed; the key is gone and the entry stays.
  }
}

// The identifier is not checked against the stored profiles; an unknown one makes active() fall
// back to the first.
void RemoteLLMProfileStore::setActive(const std::optional<platform::Uuid>& id) {
  std::lock_guard lock(*mutex_);
  setActiveLocked(id);
}

// Declines the change when the flag already has this value or the profile no longer exists, which
// spares a rewrite of the array. An encoding failure is logged in dumpStrict() and goes no
// further.
void RemoteLLMProfileStore::setReasoningEffortRejected(bool rejected, const platform::Uuid& id) {
  std::lock_guard lock(*mutex_);
  try {
    changeProfiles([&](RemoteLLMProfileSet& set) {
      for (RemoteLLMProfile& profile : set.profiles) {
        if (profile.id != id) continue;
        if (profile.reasoningEffortRejected == rejected) return false;
        profile.reasoningEffortRejected = rejected;
        return true;
      }
      return false;
    });
  } catch (const RemoteProfileStoreError&) {
  }
}

// True means the key was written and read back equal; callers delete the legacy secret on the
// strength of that.
bool RemoteLLMProfileStore::copyVerified(const std::string& key, const platform::Uuid& id) {
  const std::string account = RemoteSecretAccounts::account(id);
  try {
    secrets_.write(key, account);
    if (secrets_.read(account) == key) return true;
  } catch (const std::exception&) {
  }
  // A copy that did not read back equal must not pass for a key of the user's.
  try {
    secrets_.remove(account);
  } catch (const std::exception&) {
  }
  return false;
}

void RemoteLLMProfileStore::migrateLegacyIfNeeded() {
  // A stored array, even an empty one, marks the migration as done. That is why the legacy base
  // URL and model can stay in the defaults without being migrated again.
  if (userDefaults_.data(profilesKey)) {
    retryLegacyKeyCopy();
    return;
  }
  const std::string baseURL = userDefaults_.string(legacyBaseURLKey).value_or("");
  const std::string model = userDefaults_.string(legacyModelKey).value_or("");
  if (baseURL.empty() && model.empty()) return;

  std::optional<std::string> legacyKey;
  bool readFailed = false;
  try {
    legacyKey = secrets_.read(RemoteSecretAccounts::legacyAccount);
  } catch (const std::exception&) {
    readFailed = true;
  }
  RemoteLLMProfile profile{platform::Uuid::random(), "", RemoteLLMConfig{baseURL, model, legacyKey.value_or("")},
                           false};
  // No legacy key, or an empty one, counts as verified because there is nothing to copy. A failed
  // read does not, since a key may exist that could not be seen.
  bool verified = !readFailed;
  if (!readFailed && legacyKey && !legacyKey->empty()) verified = copyVerified(*legacyKey, profile.id);

  RemoteLLMProfileSet set;
  set.profiles.push_back(profile);
  set.profiles.back().config.apiKey.clear();
  set.activeID = profile.id;
  // The legacy secret is still in place at this point; it is removed only after the metadata that
  // refers to its copy has been stored.
  if (!writeMetadata(set)) return;

  if (verified) {
    try {
      secrets_.remove(RemoteSecretAccounts::legacyAccount);
    } catch (const std::exception&) {
    }
    BrevantoLog::model().info("migrated the 0.5.0 remote configuration into a profile");
  } else {
    // Remembers which profile is waiting for its key, so that retryLegacyKeyCopy() can finish the
    // copy on a later load or change.
    userDefaults_.setString(legacyKeyPendingKey, profile.id.text());
    BrevantoLog::model().error("remote profile migration kept the legacy credential: copy unverified");
  }
}

// Finishes a migration whose key copy failed. The marker stays while a secret cannot be read or
// copied, which leads to another try, and goes once the matter is settled.
void RemoteLLMProfileStore::retryLegacyKeyCopy() {
  const std::optional<std::string> pending = userDefaults_.string(legacyKeyPendingKey);
  if (!pending) return;
  const std::optional<platform::Uuid> id = platform::Uuid::parse(*pending);
  std::optional<std::string> legacyKey;
  try {
    legacyKey = secrets_.read(RemoteSecretAccounts::legacyAccount);
  } catch (const std::exception&) {
    return;  // still unreadable: try again next time
  }
  const std::optional<std::string> bytes = userDefaults_.data(profilesKey);
  const std::vector<RemoteLLMProfile> profiles = bytes ? decodeProfiles(*bytes).profiles : std::vector<RemoteLLMProfile>();
  const bool profileExists = id && std::any_of(profiles.begin(), profiles.end(),
                                               [&](const RemoteLLMProfile& profile) { return profile.id == *id; });
  // Also covers a marker that does not parse, as profileExists is then false; past this point `id`
  // holds a value.
  if (!legacyKey || legacyKey->empty() || !profileExists) {
    userDefaults_.remove(legacyKeyPendingKey);
    return;
  }
  std::optional<std::string> current;
  try {
    current = secrets_.read(RemoteSecretAccounts::account(*id));
  } catch (const std::exception&) {
    return;
  }
  // An empty or equal stored key falls through to the copy, which then writes the same key or
  // fills the gap.
  if (current && !current->empty() && *current != *legacyKey) {
    // The user has entered a key of their own since: it stays.
    userDefaults_.remove(legacyKeyPendingKey);
    return;
  }
  if (!copyVerified(*legacyKey, *id)) {
    BrevantoLog::model().error("remote profile migration kept the legacy credential: copy unverified");
    return;
  }
  try {
    secrets_.remove(RemoteSecretAccounts::legacyAccount);
  } catch (const std::exception&) {
  }
  userDefaults_.remove(legacyKeyPendingKey);
  BrevantoLog::model().info("migrated the 0.5.0 remote configuration into a profile");
}

}  // namespace brevanto::remote
