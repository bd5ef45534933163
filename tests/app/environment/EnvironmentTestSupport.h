/*
 * Supplies the folder, stores and fake models that the environment tests build on. BackendScratch
 * bundles its paths and fakes into the Sources an environment takes, while its writing helpers
 * open new stores on the same files, so what they write reaches an environment only through the
 * disk.
 */
#pragma once

// A composition root over stores in a scratch folder, a scripted system
// model and a local model manager that is never real.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/environment/ModelBackends.h"
#include "app/host/EngineData.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "llm/backend/LLMBackendPreference.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "tests/llm/backend/BackendFakes.h"
#include "tests/support/TempDir.h"

namespace brevanto::testing {

// Loaded on first use and kept until the process ends, so the tests share one copy and may hold
// the reference.
inline const EngineData& shippedEngineData() {
  static const EngineData data = EngineData::load();
  return data;
}

struct BackendScratch {
  TempDir dir;
  std::shared_ptr<llm::testing::FakeSystemLanguageModel> systemModel =
      std::make_shared<llm::testing::FakeSystemLanguageModel>();
  std::shared_ptr<llm::MLXModelManaging> manager =
      std::make_shared<llm::testing::FakeModelManager>("mlx-community/Tiny-4bit", true,
                                                      LLMProviderAvailability::availableOnDemand());

  // The system model starts out unavailable; a test that wants it chosen has to change that
  // itself.
  BackendScratch() { systemModel->setAvailability(platform::SystemModelAvailability::unavailable(
      platform::SystemModelAvailability::UnavailableReason::deviceNotEligible)); }

  std::filesystem::path defaultsPath() const { return dir.path() / "defaults.json"; }
  std::filesystem::path secretsDirectory() const { return dir.path() / "secrets"; }

  // No interval means no watching for outside changes. The two fakes are shared pointers, so a
  // test can still script them after the environment has taken them.
  ModelBackends::Sources sources(std::optional<std::chrono::milliseconds> watch = std::nullopt) const {
    ModelBackends::Sources sources;
    sources.defaultsPath = defaultsPath();
    sources.secretsDirectory = secretsDirectory();
    sources.watchInterval = watch;
    sources.modelManager = manager;
    sources.systemModel = systemModel;
    return sources;
  }

  // As another process (brevanto-endpoint) writes them.
  platform::DefaultsStore defaults() const { return platform::DefaultsStore(defaultsPath()); }
  // The raw text is stored unchecked, so a misspelt preference is not caught here.
  void setPreference(std::string_view raw) const { defaults().setString(llm::backendPreferenceKey, raw); }

  // Goes through the real profile store, so the endpoint is laid out on disk as the environment
  // expects to read it. The random id keeps two endpoints with the same name apart.
  remote::RemoteLLMProfile addEndpoint(const std::string& baseURL, const std::string& name = "toy") const {
    platform::DefaultsStore store = defaults();
    platform::FileSecretStore secrets(secretsDirectory());
    remote::RemoteLLMProfileStore profiles(store, secrets);
    remote::RemoteLLMProfile profile;
    profile.id = platform::Uuid::random();
    profile.name = name;
    profile.config = {baseURL, "toy-model", "sk-local"};
    profiles.save(profile, true);
    return profile;
  }
};

}  // namespace brevanto::testing
