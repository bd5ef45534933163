#pragma once

// The user's custom endpoints. The profiles, without their keys, are a JSON
// array in the user defaults ("BrevantoRemoteProfiles", objects of "id",
// "name", "baseURL", "model", "reasoningEffortRejected") beside the active
// identifier ("BrevantoRemoteActiveProfileID"); each key is a secret of its
// own under RemoteSecretAccounts::account(id), so the list can be read and
// shown without touching the secrets.
//
// The single endpoint of the older layout ("BrevantoRemoteBaseURL",
// "BrevantoRemoteModel" and the secret "remote-llm-api-key") becomes a first
// profile once. Its key moves only when the copy reads back equal; while it
// cannot be verified the old secret stays and the copy is tried again at
// every load (the profile to fill is remembered under
// "BrevantoRemoteLegacyKeyProfileID"), so the profile does not stay keyless.
//
// Operations block on the secret store, so callers run them off the main
// thread. They run one at a time, and every change re-reads the array under
// the defaults file's lock, so processes sharing it keep each other's
// profiles. An entry that does not decode is skipped on reading and written
// back as it was; a stored array that did not read whole is also kept aside
// under "BrevantoRemoteProfiles.damaged".

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/llm/remote/RemoteLLMProfile.h"
#include "core/llm/remote/RemoteSecretStore.h"
#include "platform/DefaultsStore.h"

namespace brevanto::remote {

// A profile that cannot be stored: its key holds a control character
// ("invalidKey"), or its metadata cannot be encoded ("metadataEncodeFailed").
class RemoteProfileStoreError : public std::runtime_error {
 public:
  explicit RemoteProfileStoreError(std::string token) : std::runtime_error("remote profile " + token), token_(std::move(token)) {}
  const std::string& token() const noexcept { return token_; }

 private:
  std::string token_;
};

class RemoteLLMProfileStore {
 public:
  static constexpr std::string_view profilesKey = "BrevantoRemoteProfiles";
  static constexpr std::string_view activeIDKey = "BrevantoRemoteActiveProfileID";
  static constexpr std::string_view legacyBaseURLKey = "BrevantoRemoteBaseURL";
  static constexpr std::string_view legacyModelKey = "BrevantoRemoteModel";
  static constexpr std::string_view legacyKeyPendingKey = "BrevantoRemoteLegacyKeyProfileID";

  RemoteLLMProfileStore(platform::DefaultsStore& userDefaults, RemoteSecretStore& secrets);

  // The profiles and active identifier, every key empty.
  RemoteLLMProfileSet loadMetadata();
  // loadMetadata() with the active profile's key, and activeID naming it.
  RemoteLLMProfileSet loadActive();
  std::optional<RemoteLLMProfile> loadProfile(const platform::Uuid& id);
  // Stores the key (an empty one removes the stored key), then inserts or
  // replaces the metadata; the profile becomes active when asked or when none
  // is. Throws SecretStoreError or RemoteProfileStoreError, changing nothing.
  void save(const RemoteLLMProfile& profile, bool makeActive);
  // Removes the key, then the profile; throws SecretStoreError first.
  void remove(const platform::Uuid& id);
  void setActive(const std::optional<platform::Uuid>& id);
  void setReasoningEffortRejected(bool rejected, const platform::Uuid& id);

 private:
  RemoteLLMProfileSet loadMetadataLocked();
  std::string secretFor(const platform::Uuid& id);
  // The encoded array, or nothing (logged) when it cannot be encoded.
  static std::optional<std::string> encode(const RemoteLLMProfileSet& set);
  void store(const std::string& encoded, const std::optional<platform::Uuid>& activeID);
  bool writeMetadata(const RemoteLLMProfileSet& set);
  // Applies `change` to the profiles as the defaults file holds them now and
  // writes them back, with every entry that could not be read kept as it
  // was; `beforeWrite` runs once the result is known to encode. Nothing when
  // `change` changed nothing; throws RemoteProfileStoreError when the result
  // cannot be encoded.
  std::optional<RemoteLLMProfileSet> changeProfiles(const std::function<bool(RemoteLLMProfileSet&)>& change,
                                                    const std::function<void()>& beforeWrite = {});
  // Keeps a copy of a stored array that did not read whole.
  void keepDamagedAside(const std::string& blob);
  void setActiveLocked(const std::optional<platform::Uuid>& id);
  void migrateLegacyIfNeeded();
  void retryLegacyKeyCopy();
  // Writes `key` under the profile's account and reads it back.
  bool copyVerified(const std::string& key, const platform::Uuid& id);

  platform::DefaultsStore& userDefaults_;
  RemoteSecretStore& secrets_;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

}  // namespace brevanto::remote
