#pragma once

// The model page's operations over the composition root's back-ends: what
// the engine runs for the settings program's calls, and what the settings
// program runs itself on the stored state while no engine runs (the
// back-ends then resolve as the engine will at its next start). Keys stay
// inside: the page gets profiles without theirs, a save takes a key only to
// store it, and a test of a profile's endpoint uses the stored key when the
// page typed none. A stored key is sent only to the address it was stored
// with: a test or a save that keeps the key but names another address is
// refused until the key is typed again. Base URLs are http or https (or
// empty, for a profile not filled in yet).
//
// Calls block on the defaults file and the secret store (testEndpoint on
// the endpoint, for up to its limit); callers that must not block run them
// on a task. Thread-safe as ModelBackends is.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>

#include "app/environment/ModelBackends.h"
#include "app/engineexports/ModelAreaWire.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "platform/runtime/Clock.h"

namespace brevanto::settings {

// A save or delete the secret store (or the profile store) refused; nothing
// changed. `what()` is the sentence-free description a developer sees.
class ModelAreaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModelAreaService {
 public:
  // The test's verdict when it would send the stored key to another address.
  static constexpr std::string_view keyNeededForNewAddress =
      "地址和存着的那套不一样：换了地址要重新输入 API 密钥，存着的密钥只发给原来的地址。";

  struct Hooks {
    // The back-end in use now, its status freshly read.
    std::function<LLMRuntimeStatus()> activeStatus;
    std::function<std::optional<std::string>()> resetsAt = [] { return std::nullopt; };
    std::function<std::string()> statusLine = [] { return std::string(); };
    std::function<llm::MLXModelState()> downloadState = [] { return llm::MLXModelState::unloaded(); };
  };

  // `defaultsPath`: the defaults file the back-ends were built over.
  ModelAreaService(ModelBackends& backends, std::filesystem::path defaultsPath, Hooks hooks);

  // Reads the stored settings again, probes every back-end and reads the
  // active one's status.
  ModelAreaState state();
  // An unknown text is stored as "auto" would read it: as "auto".
  ModelAreaState setPreference(std::string_view raw);
  ModelAreaState setFallbackOnRateLimit(bool enabled);
  // Stores a distributed preset (others are refused as unknown: nothing
  // changes). The local model of a running engine follows at its restart.
  ModelAreaState setModelPreset(std::string_view raw);

  std::optional<ProfileFields> profileForEditing(std::string_view id);
  // Throws ModelAreaError when the store refused (nothing changed).
  ModelAreaState saveProfile(const ProfileFields& profile, const KeyChange& key);
  ModelAreaState switchProfile(std::string_view id);
  ModelAreaState deleteProfile(std::string_view id);
  remote::RemoteProbeResult testEndpoint(const EndpointDraft& draft, runtime::Clock::Duration timeout,
                                         const runtime::Clock& clock);

 private:
  ModelBackends& backends_;
  std::filesystem::path defaultsPath_;
  Hooks hooks_;
};

}  // namespace brevanto::settings
