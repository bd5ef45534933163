#include <gtest/gtest.h>

#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountOperations.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/HostedBackend.h"
#include "llm/backend/LLMProviderFactory.h"
#include "llm/local/LocalModelBackend.h"
#include "tests/support/TempDir.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto::account {
namespace {

// What the composition root does with a stored credential: the factory's
// "hosted" choice becomes the relay, which reaches the service's chat route
// with that credential.
TEST(HostedRelay, TheStoredCredentialBringsTheRelayToLife) {
  fakeendpoint::FakeHostedOptions options;
  options.server.maxRequests = 50;
  options.server.lifetime = std::chrono::seconds(30);
  options.fixedCode = "111111";
  fakeendpoint::FakeHostedService service(options);
  brevanto::testing::TempDir dir;
  platform::FileSecretStore secrets(dir.path() / "secrets");
  platform::DefaultsStore defaults;
  remote::CurlChatTransport transport;
  AccountOperations::Seams seams;
  seams.secrets = &secrets;
  seams.defaults = &defaults;
  seams.session = &transport;
  seams.hostedBaseURL = service.baseURL();
  seams.exportForSync = [] { return SyncRecords{}; };
  seams.mergeFromSync = [](const SyncRecords&) { return std::vector<BoostUpdate>{}; };
  AccountOperations operations(std::move(seams));

  const auto factoryFor = [&](const std::string& credential, bool exhausted) {
    return llm::LLMProviderFactory(CorrectionPromptBuilder(), llm::makeProcessModelManager(defaults), {}, false, {},
                                   credential, service.baseURL(), false, exhausted, nullptr);
  };
  EXPECT_NE(factoryFor(operations.credential(), false).makeProvider(llm::LLMBackendPreference::hosted)->id(),
            LLMBackendID::hosted);

  ASSERT_EQ(operations.requestCode("me@example.com"), std::nullopt);
  ASSERT_EQ(operations.signIn("me@example.com", "111111", "d-a", "书房"), std::nullopt);
  const std::string credential = AccountCredentialStore(secrets, service.baseURL()).credential();
  const auto relay = factoryFor(credential, operations.account().isQuotaExhausted())
                         .makeProvider(llm::LLMBackendPreference::hosted);
  ASSERT_EQ(relay->id(), LLMBackendID::hosted);
  const std::size_t before = service.server().requestCount();
  static_cast<void>(relay->correct(CorrectionRequest(1, "", "tamkmbtm", "他明天来", std::nullopt, std::nullopt, "")));
  const auto requests = service.server().requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests.back().path, "/v1/chat/completions");
  EXPECT_EQ(*requests.back().header("authorization"), "Bearer " + credential);
  EXPECT_EQ(nlohmann::json::parse(requests.back().body)["model"], remote::HostedBackend::modelField);
}

}  // namespace
}  // namespace brevanto::account
