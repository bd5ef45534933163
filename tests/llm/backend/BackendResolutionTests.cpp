/*
 * Checks how a back-end for text correction is chosen and built. The decision is tested first as a
 * table over plain readings, then the reading and writing of the stored preference, then the
 * providers a factory makes. The factory tests go through the factory() helper, which combines a
 * fake system model and a fake manager with a remote config and a credential, and look at the
 * provider's id, type and config or at the log line of the decision. The last test runs two
 * providers on two tasks against held answers to show that their calls overlap.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "llm/backend/FoundationModelsCorrectionProvider.h"
#include "llm/backend/LLMProviderFactory.h"
#include "platform/DefaultsStore.h"
#include "platform/Log.h"
#include "platform/runtime/Task.h"
#include "tests/llm/backend/BackendFakes.h"

namespace brevanto::llm {
namespace {

using testing::FakeModelManager;
using testing::FakeSystemLanguageModel;
using P = LLMBackendPreference;
using B = LLMBackendID;

// The id the fake manager reports. The expected log lines below spell it out in full, so the two
// must change together.
constexpr std::string_view kLight = "mlx-community/Qwen3.5-0.8B-4bit";

TEST(BackendDecisionTest, FollowsTheTable) {
  struct Case {
    P preference;
    // In the order of the BackendReadings initialiser below. With five bools in a row, a swapped
    // pair would still compile.
    bool fm, mlx, remote, quota, signedIn;
    B chosen;
  };
  // Automatic tries the system model, then the local one, and ends at null even when a remote
  // endpoint is configured. Hosted with its quota used up falls back to the local model but not to
  // the system model: fm=true, mlx=false, quota=true gives null. The other explicit choices have
  // no fallback, so mlx with mlx=false gives null although fm may be true.
  const Case cases[] = {
      {P::automatic, true, true, true, false, true, B::foundationModels},
      {P::automatic, false, true, true, false, true, B::mlx},
      {P::automatic, false, false, true, false, true, B::null},
      {P::foundationModels, true, false, false, false, false, B::foundationModels},
      {P::foundationModels, false, true, true, false, true, B::null},
      {P::mlx, true, true, false, false, false, B::mlx},
      {P::mlx, true, false, true, false, true, B::null},
      {P::hosted, true, true, false, false, true, B::hosted},
      {P::hosted, false, false, false, false, true, B::hosted},
      {P::hosted, true, true, false, true, true, B::mlx},
      {P::hosted, true, false, false, true, true, B::null},
      // Signed out: as if the hosted back-end were used up.
      {P::hosted, false, true, false, false, false, B::mlx},
      {P::hosted, true, false, true, false, false, B::null},
      {P::remote, true, true, true, false, false, B::remote},
      {P::remote, true, true, false, false, true, B::null},
      {P::off, true, true, true, false, true, B::null},
  };
  for (const Case& c : cases) {
    const BackendReadings readings{c.fm, c.mlx, c.remote, c.quota, c.signedIn};
    EXPECT_EQ(LLMProviderFactory::decide(c.preference, readings), c.chosen)
        << rawValue(c.preference) << " fm=" << c.fm << " mlx=" << c.mlx << " remote=" << c.remote
        << " quota=" << c.quota << " signedIn=" << c.signedIn;
  }
}

TEST(BackendPreferenceTest, AnythingButAnExactRawValueReadsAsAuto) {
  platform::DefaultsStore defaults;
  // Read before anything is stored, so this covers the missing key.
  EXPECT_EQ(storedBackendPreference(defaults), P::automatic);
  // "REMOTE" and " remote" are the telling cases: folding case or trimming spaces would turn them
  // into the remote preference.
  for (const char* stored : {"Auto", "REMOTE", "", " remote", "none"}) {
    defaults.setString(backendPreferenceKey, stored);
    EXPECT_EQ(storedBackendPreference(defaults), P::automatic) << stored;
  }
  // A value of another type under the same key must also read as automatic.
  defaults.setBoolean(backendPreferenceKey, true);
  EXPECT_EQ(storedBackendPreference(defaults), P::automatic);
  for (const P preference : allLLMBackendPreferences) {
    storeBackendPreference(preference, defaults);
    // The stored text is checked as well, because for automatic the read below would also pass if
    // nothing usable had been written.
    EXPECT_EQ(defaults.string(backendPreferenceKey), std::string(rawValue(preference)));
    EXPECT_EQ(storedBackendPreference(defaults), preference);
  }
}

// GoogleTest builds a new fixture for each test, so availability and queued answers do not carry
// over from one test to the next.
class FactoryTest : public ::testing::Test {
 protected:
  // By default no remote endpoint is configured, the account is signed in and quota is left, so a
  // test names just what it varies. Each call resets the availability of the one shared
  // systemModel, which factories made earlier hold too.
  LLMProviderFactory factory(bool fm, bool mlxUsable, remote::RemoteLLMConfig remoteConfig = {},
                             std::string credential = "acct-token", bool quota = false) {
    systemModel->setAvailability(fm ? platform::SystemModelAvailability::ready()
                                    : platform::SystemModelAvailability::unavailable(
                                          platform::SystemModelAvailability::UnavailableReason::modelNotReady));
    // A usable local model here is one whose files are on disk.
    return LLMProviderFactory(CorrectionPromptBuilder(),
                              std::make_shared<FakeModelManager>(std::string(kLight), mlxUsable,
                                                                 LLMProviderAvailability::availableOnDemand()),
                              std::move(remoteConfig), true, [this] { ++rejections; }, std::move(credential),
                              "https://relay.example", true, quota, nullptr, systemModel);
  }

  std::shared_ptr<FakeSystemLanguageModel> systemModel = std::make_shared<FakeSystemLanguageModel>();
  int rejections = 0;
  // The tests compare this config or the decision it leads to; they send no request to it.
  const remote::RemoteLLMConfig endpoint{"http://127.0.0.1:9/v1", "qwen", "sk-test"};
};

TEST_F(FactoryTest, BuildsTheProviderOfTheDecision) {
  // The factory is a temporary that is gone after this statement, so the provider has to work
  // without it.
  const auto fm = factory(true, true).makeProvider(P::automatic);
  EXPECT_EQ(fm->id(), B::foundationModels);
  EXPECT_NE(dynamic_cast<FoundationModelsCorrectionProvider*>(fm.get()), nullptr);
  EXPECT_FALSE(fm->writesBeforeRanking());

  EXPECT_EQ(factory(false, true).makeProvider(P::automatic)->id(), B::mlx);
  EXPECT_EQ(factory(false, false).makeProvider(P::automatic)->id(), B::null);
  // Both models are usable here, so the null provider can come only from the off preference.
  EXPECT_NE(dynamic_cast<NullProvider*>(factory(true, true).makeProvider(P::off).get()), nullptr);

  const auto custom = factory(false, false, endpoint).makeProvider(P::remote);
  auto* remoteProvider = dynamic_cast<remote::RemoteLLMProvider*>(custom.get());
  // Fatal, because the pointer is dereferenced next.
  ASSERT_NE(remoteProvider, nullptr);
  EXPECT_EQ(remoteProvider->id(), B::remote);
  EXPECT_EQ(remoteProvider->config(), endpoint);
  EXPECT_TRUE(remoteProvider->reasoningEffortRejected());

  // A base URL without a model name is no endpoint.
  EXPECT_EQ(factory(true, true, {"http://127.0.0.1:9/v1", "  ", ""}).makeProvider(P::remote)->id(), B::null);
}

TEST_F(FactoryTest, TheHostedRelayIsBuiltOnlyForASignedInAccountWithQuotaLeft) {
  // Both local choices are unavailable while a custom endpoint is configured, so the checks below
  // can tell the relay from the user's own endpoint.
  const auto hosted = factory(false, false, endpoint).makeProvider(P::hosted);
  auto* relay = dynamic_cast<remote::RemoteLLMProvider*>(hosted.get());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->id(), B::hosted);
  // The config must come from the credential and the relay address, not from the endpoint that was
  // passed as well.
  EXPECT_EQ(relay->config(), remote::HostedBackend::config("acct-token", "https://relay.example"));
  EXPECT_TRUE(relay->reasoningEffortRejected());

  // With the quota used up the local model steps in if it is usable; otherwise the result is null,
  // and the configured endpoint is not taken in its place.
  EXPECT_EQ(factory(false, true, endpoint, "acct-token", true).makeProvider(P::hosted)->id(), B::mlx);
  EXPECT_EQ(factory(false, false, endpoint, "acct-token", true).makeProvider(P::hosted)->id(), B::null);
  // No credential: the typed text must not go to the relay.
  EXPECT_EQ(factory(false, true, endpoint, "").makeProvider(P::hosted)->id(), B::mlx);
  // A credential of nothing but whitespace counts as missing. The system model is ready here, yet
  // hosted does not fall back to it.
  EXPECT_EQ(factory(true, false, endpoint, " \n").makeProvider(P::hosted)->id(), B::null);
}

TEST_F(FactoryTest, WritesOneLinePerDecision) {
  // Has to exist before the providers are made, since it collects the lines they cause.
  platform::ScopedLogCapture capture;
  factory(false, true, endpoint).makeProvider(P::remote);
  factory(false, false, {}, "", true).makeProvider(P::hosted);
  // Comparing the whole list fixes the number and order of lines as well as their text. The model
  // field is the local manager's id even when the choice is remote or null.
  EXPECT_EQ(capture.messages("model"),
            (std::vector<std::string>{
                "backend resolved preference=remote fmAvailable=false mlxUsable=true remoteConfigured=true "
                "quotaExhausted=false chosen=remote model=mlx-community/Qwen3.5-0.8B-4bit",
                "backend resolved preference=hosted fmAvailable=false mlxUsable=false remoteConfigured=false "
                "quotaExhausted=true chosen=null model=mlx-community/Qwen3.5-0.8B-4bit"}));
  const auto records = capture.sink().records();
  // Fatal, because front() on an empty list is undefined.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().level, platform::LogLevel::defaultLevel);

  const platform::ScopedLogCapture resolverCapture;
  // Calls the resolver directly with another model id, so the line must take its id from the
  // manager. The expected fmAvailable=false depends on the last factory() call above, which left
  // systemModel unavailable.
  const auto provider = LLMBackendResolver::resolve(
      std::make_shared<FakeModelManager>("org/custom", true, LLMProviderAvailability::availableOnDemand()), P::off,
                                                    CorrectionPromptBuilder(), endpoint, false, nullptr, "", "", false,
                                                    false, nullptr, systemModel);
  EXPECT_EQ(provider->id(), B::null);
  EXPECT_EQ(resolverCapture.messages("model"),
            (std::vector<std::string>{"backend resolved preference=off fmAvailable=false mlxUsable=true "
                                      "remoteConfigured=true quotaExhausted=false chosen=null model=org/custom"}));
}

TEST_F(FactoryTest, TheLocalProviderIsBuiltEvenForAFailedManager) {
  // The manager is not usable, and by the table makeProvider() with the mlx preference would give
  // null. makeMLXProvider() does not apply that rule.
  EXPECT_EQ(factory(true, false).makeMLXProvider()->id(), B::mlx);
  // The same must hold with just the three leading arguments and a manager whose probe asks for a
  // download.
  const LLMProviderFactory fallbackOnly(CorrectionPromptBuilder(), std::make_shared<FakeModelManager>("x/y", false),
                                        nullptr);
  EXPECT_EQ(fallbackOnly.makeMLXProvider()->id(), B::mlx);
}

TEST_F(FactoryTest, TwoProvidersNeverShareAModelLock) {
  const LLMProviderFactory both = factory(true, true);
  const auto first = both.makeProvider(P::foundationModels);
  const auto second = both.makeProvider(P::foundationModels);
  ASSERT_NE(first, second);
  // Both answers are held so that neither call can finish before the other arrives. If the
  // providers shared a lock, the second call would stay outside the model and waitForCalls(2)
  // would time out with false.
  systemModel->queue(FakeSystemLanguageModel::Answer::guided({{"text", "甲"}}, /*held=*/true));
  systemModel->queue(FakeSystemLanguageModel::Answer::guided({{"text", "乙"}}, /*held=*/true));
  const CorrectionRequest request(1, "", "jx", "甲", std::nullopt, std::nullopt, "");
  // The tasks capture the providers and the request by reference, so both are joined before those
  // locals go away. Which task draws which answer is not fixed, so the results are dropped.
  runtime::Task<void> a = runtime::spawn([&] { static_cast<void>(first->correct(request)); });
  runtime::Task<void> b = runtime::spawn([&] { static_cast<void>(second->correct(request)); });
  // Both reach the model while neither has answered.
  EXPECT_TRUE(systemModel->waitForCalls(2));
  // Reached even if the wait above failed, since EXPECT_TRUE does not leave the test. Without the
  // release, join() would block on the held calls.
  systemModel->release();
  a.join();
  b.join();
  EXPECT_EQ(systemModel->maxInFlight(), 2);
}

}  // namespace
}  // namespace brevanto::llm
