/*
 * Checks which model provider is chosen from the stored preference, the system model, the local
 * model and the endpoint profiles, and when that choice is made again. BackendScratch supplies
 * isolated stores, and a ModelBackends built on them passes its provider to the Handed recorder,
 * once on construction and again after a change that matters. Some changes arrive through direct
 * calls, others are written to the stores behind its back and have to be noticed by its watch.
 * Callbacks can run outside the test thread, so what they record is guarded by a mutex. That
 * recorded state is declared before the ModelBackends, which makes it outlive the callbacks.
 */
#include "app/environment/ModelBackends.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/app/environment/EnvironmentTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::testing {
namespace {

using llm::testing::FakeModelManager;
using Unavailable = platform::SystemModelAvailability::UnavailableReason;

// Every provider handed to the coordinators, in order.
struct Handed {
  // Guards ids: the watch can hand over a provider while the test thread is polling the list.
  std::mutex mutex;
  std::vector<LLMBackendID> ids;
  // The returned function keeps a pointer to this object, so a Handed must outlive the
  // ModelBackends it is given to.
  ModelBackends::Handoff handoff() {
    return [this](const std::shared_ptr<LLMCorrectionProvider>& provider) {
      std::lock_guard lock(mutex);
      ids.push_back(provider->id());
    };
  }
  // Returns a copy, so the caller compares a stable list without holding the lock.
  std::vector<LLMBackendID> snapshot() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// Polls every 10 ms for up to about 5 seconds on a clock that wall time changes do not affect. The
// condition is tested before the deadline, so one that already holds succeeds without sleeping. A
// timeout is reported as false, which callers turn into a fatal failure.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ModelBackendsTest, EachPreferenceResolvesThroughTheRealFactory) {
  // The three states of the local model: failed clears the usable flag of the fake manager, while
  // usableNotOnDisk keeps the flag but reports that a download is needed. Either one rules the
  // model out.
  enum class Local { usableOnDisk, usableNotOnDisk, failed };
  struct Case {
    const char* preference;  // stored text; nullptr: nothing stored
    bool systemModel;
    Local local;
    bool endpoint;
    LLMBackendID expected;
  };
  const LLMProviderAvailability onDisk = LLMProviderAvailability::availableOnDemand();
  const std::vector<Case> cases = {
      {nullptr, true, Local::usableOnDisk, false, LLMBackendID::foundationModels},
      {"auto", false, Local::usableOnDisk, false, LLMBackendID::mlx},
      // A fresh machine: the local model is not there, so nothing is used
      // (and nothing is downloaded).
      {"auto", false, Local::usableNotOnDisk, false, LLMBackendID::null},
      {"auto", false, Local::failed, false, LLMBackendID::null},
      {"foundationModels", false, Local::usableOnDisk, false, LLMBackendID::null},
      {"mlx", true, Local::usableOnDisk, false, LLMBackendID::mlx},
      {"mlx", false, Local::usableNotOnDisk, false, LLMBackendID::null},
      // Signed out: typed text never goes to the relay.
      {"hosted", false, Local::usableOnDisk, false, LLMBackendID::mlx},
      {"remote", false, Local::usableOnDisk, true, LLMBackendID::remote},
      {"remote", true, Local::usableOnDisk, false, LLMBackendID::null},
      {"off", true, Local::usableOnDisk, true, LLMBackendID::null},
      // Only the exact raw values count; anything else is "auto".
      {"Remote", false, Local::usableOnDisk, true, LLMBackendID::mlx},
      {"", true, Local::usableOnDisk, true, LLMBackendID::foundationModels},
  };
  fakeendpoint::FakeEndpointServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preference ? c.preference : "(none)") + " system=" + std::to_string(c.systemModel) +
                 " local=" + std::to_string(static_cast<int>(c.local)) + " endpoint=" + std::to_string(c.endpoint));
    BackendScratch scratch;
    // Left alone when false: the rows without a system model rely on the scratch default being not
    // ready.
    if (c.systemModel) scratch.systemModel->setAvailability(platform::SystemModelAvailability::ready());
    scratch.manager = std::make_shared<FakeModelManager>(
        "mlx-community/Tiny-4bit", c.local != Local::failed,
        c.local == Local::usableNotOnDisk ? LLMProviderAvailability::needsDownload(std::nullopt) : onDisk);
    // A null preference leaves the key unwritten, while "" is stored as an empty string. Both have
    // to behave like "auto".
    if (c.preference) scratch.setPreference(c.preference);
    if (c.endpoint) scratch.addEndpoint(server.baseURL());
    Handed handed;
    // The two null arguments are the function that reads the active status and the one that
    // receives status posts; resolution works without either.
    ModelBackends backends(scratch.sources(), {}, handed.handoff(), nullptr, nullptr);
    EXPECT_EQ(backends.currentID(), c.expected);
    EXPECT_EQ(backends.resolvedProvider()->id(), c.expected);
    // Exactly one handoff, made during construction, so a row that ends in the null provider still
    // hands that provider over.
    EXPECT_EQ(handed.snapshot(), std::vector<LLMBackendID>{c.expected});
  }
  // Resolving never called the endpoint.
  EXPECT_EQ(server.requestCount(), 0U);
}

TEST(ModelBackendsTest, AnotherProcessChangingTheActiveEndpointTakesEffectWithinASecond) {
  fakeendpoint::FakeEndpointServer first;
  fakeendpoint::FakeEndpointServer second;
  BackendScratch scratch;
  scratch.setPreference("remote");
  scratch.addEndpoint(first.baseURL(), "first");
  Handed handed;
  std::mutex statusMutex;
  std::vector<LLMRuntimeStatus> statuses;
  ModelBackends backends(scratch.sources(ModelBackends::defaultWatchInterval), {}, handed.handoff(), nullptr,
                         [&](const LLMRuntimeStatus& status) {
                           std::lock_guard lock(statusMutex);
                           statuses.push_back(status);
                         });
  ASSERT_EQ(backends.currentID(), LLMBackendID::remote);
  const auto started = std::chrono::steady_clock::now();
  // As `brevanto-endpoint add` then `use` do.
  const remote::RemoteLLMProfile next = scratch.addEndpoint(second.baseURL(), "second");
  // Both handoffs carry the remote identifier, so currentID cannot show the change. The count
  // going from 1 to 2 proves that a new provider was made for the second endpoint.
  ASSERT_TRUE(waitFor([&] { return handed.snapshot().size() == 2; }));
  // Looser than the second in the test's name, to leave room for scheduling delays on a busy
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(backends.profiles().active()->id, next.id);
  EXPECT_EQ(backends.profiles().activeConfig().baseURL, second.baseURL());

  // A hand edit of defaults.json turning the model off.
  scratch.setPreference("off");
  ASSERT_TRUE(waitFor([&] { return backends.currentID() == LLMBackendID::null; }));
  EXPECT_EQ(handed.snapshot(), (std::vector<LLMBackendID>{LLMBackendID::remote, LLMBackendID::remote,
                                                          LLMBackendID::null}));
  // Declared after backends, so it is released before backends is destroyed and cannot block a
  // status callback during teardown.
  std::lock_guard lock(statusMutex);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front().id, LLMBackendID::remote);
  EXPECT_EQ(statuses.front().modelName, std::optional<std::string>("toy-model"));
}

// Idle, the watch neither looks at the status nor posts it; told that the
// status may change it looks at once, keeps looking while the model loads,
// posts only what changed and goes back to sleep once it is ready.
TEST(ModelBackendsTest, TheWatchLooksOnlyWhenToldOrWhileTheModelMovesAndPostsOnlyChanges) {
  BackendScratch scratch;
  std::mutex mutex;
  LLMRuntimeStatus active;
  active.lifecycle = LLMModelLifecycle(LLMModelLifecycle::Kind::notLoaded);
  int looks = 0;
  std::vector<LLMModelLifecycle::Kind> posted;
  // Reads both counters under one lock, so a look and its post cannot be split across two reads.
  const auto counts = [&] {
    std::lock_guard lock(mutex);
    return std::pair(looks, posted.size());
  };
  const auto setLifecycle = [&](LLMModelLifecycle::Kind kind) {
    std::lock_guard lock(mutex);
    active.lifecycle = LLMModelLifecycle(kind);
  };
  ModelBackends backends(
      scratch.sources(std::chrono::milliseconds(20)), {}, [](const std::shared_ptr<LLMCorrectionProvider>&) {},
      [&] {
        std::lock_guard lock(mutex);
        ++looks;
        return active;
      },
      [&](const LLMRuntimeStatus& status) {
        std::lock_guard lock(mutex);
        posted.push_back(status.lifecycle.kind);
      });
  ASSERT_TRUE(waitFor([&] { return counts().first >= 1; })) << "the first look";
  // Lets work left over from the first look finish, so the baseline taken next is stable. Later
  // counts are compared with that baseline and not with absolute numbers.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto idle = counts();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(counts(), idle) << "idle, 20 looks would fit here";

  // The state is changed before the watch is told. In the other order the look could still see
  // notLoaded and go back to sleep.
  setLifecycle(LLMModelLifecycle::Kind::loadingWeights);
  backends.statusMayChange();
  // Five more looks take about 100 ms at the 20 ms interval. They all see the same loading state,
  // so together they may add one post.
  ASSERT_TRUE(waitFor([&] { return counts().first >= idle.first + 5; })) << "it looks while the model loads";
  EXPECT_EQ(counts().second, idle.second + 1) << "one post for the one change";
  // No statusMayChange call here: the watch is still polling because of the loading state and has
  // to find the ready state by itself.
  setLifecycle(LLMModelLifecycle::Kind::ready);
  ASSERT_TRUE(waitFor([&] { return counts().second == idle.second + 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto settled = counts();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(counts(), settled) << "ready: asleep again";
  std::lock_guard lock(mutex);
  EXPECT_EQ(posted.back(), LLMModelLifecycle::Kind::ready);
}

TEST(ModelBackendsTest, TheStoredReasoningEffortRefusalIsNoInputOfResolution) {
  fakeendpoint::FakeEndpointServer server;
  BackendScratch scratch;
  scratch.setPreference("remote");
  const remote::RemoteLLMProfile profile = scratch.addEndpoint(server.baseURL());
  Handed handed;
  ModelBackends backends(scratch.sources(), {}, handed.handoff(), nullptr, nullptr);
  // What the provider's refusal callback writes.
  {
    // Writes through store objects of its own, the way another writer would, so backends learns of
    // the change just by rereading the stores.
    platform::DefaultsStore defaults = scratch.defaults();
    platform::FileSecretStore secrets(scratch.secretsDirectory());
    remote::RemoteLLMProfileStore(defaults, secrets).setReasoningEffortRejected(true, profile.id);
  }
  // False means that nothing was resolved again. If the refusal flag counted as an input, storing
  // it would replace the provider that had just reported it.
  EXPECT_FALSE(backends.reloadNow());
  EXPECT_EQ(handed.snapshot(), std::vector<LLMBackendID>{LLMBackendID::remote});
  // An unrelated key resolves nothing either.
  scratch.defaults().setString("BrevantoUnrelated", "x");
  EXPECT_FALSE(backends.reloadNow());
  EXPECT_EQ(handed.snapshot().size(), 1U);
}

TEST(ModelBackendsTest, ProfileOperationsResolveOnlyWhileTheEndpointIsPreferred) {
  fakeendpoint::FakeEndpointServer server;
  BackendScratch scratch;
  Handed handed;
  ModelBackends backends(scratch.sources(), {}, handed.handoff(), nullptr, nullptr);
  ASSERT_EQ(backends.currentID(), LLMBackendID::mlx);

  remote::RemoteLLMProfile profile;
  profile.id = platform::Uuid::random();
  profile.name = "toy";
  // The values are base URL, model name and API key, in that order.
  profile.config = {server.baseURL(), "toy-model", "sk-local"};
  // Saved under "auto": the active profile, read back with its key, but
  // the provider in use stays.
  backends.saveProfile(profile);
  EXPECT_EQ(handed.snapshot().size(), 1U);
  EXPECT_EQ(backends.profiles().activeConfig(), profile.config);
  ASSERT_TRUE(backends.profileForEditing(profile.id));
  EXPECT_EQ(backends.profileForEditing(profile.id)->config.apiKey, "sk-local");
  // An unknown identifier gives an empty result, not a blank profile to edit.
  EXPECT_FALSE(backends.profileForEditing(platform::Uuid::random()));

  backends.setPreference(llm::LLMBackendPreference::remote);
  EXPECT_EQ(backends.currentID(), LLMBackendID::remote);
  // Switching to an identifier no profile has shows the first one.
  backends.switchProfile(platform::Uuid::random());
  EXPECT_EQ(backends.profiles().activeConfig(), profile.config);
  // Deleting the last profile leaves nothing to use.
  backends.deleteProfile(profile.id);
  EXPECT_EQ(backends.currentID(), LLMBackendID::null);
  // Construction gives mlx, setPreference gives remote, the switch hands over remote again even
  // though the identifier was unknown, and the deletion gives null. Saving under "auto" added no
  // entry.
  EXPECT_EQ(handed.snapshot(), (std::vector<LLMBackendID>{LLMBackendID::mlx, LLMBackendID::remote,
                                                          LLMBackendID::remote, LLMBackendID::null}));
}

}  // namespace
}  // namespace brevanto::testing
