/*
 * Checks the engine's raw developer status at three levels: the text tokens for availability, the
 * bus encoding of a whole status, and a settings program's link reading it from a live engine. The
 * live tests fetch the status through an asynchronous callback and spin the loop until it arrives.
 * The settings side and the engine hold separate developer mode objects, so a change on one side
 * has to travel to the other.
 */
#include "app/engineexports/DeveloperExport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings/DeveloperLink.h"
#include "app/settings/VersionStampModel.h"
#include "core/llm/remote/HostedBackend.h"
#include "tests/app/engineexports/EngineExportsTestSupport.h"

namespace brevanto {
namespace {

// A download size appears in brackets only when it is known: 1024 gives "needsDownload(1024)", and
// no size gives the bare word.
TEST(DeveloperExportTest, AvailabilityTokensAreRaw) {
  struct Case {
    LLMProviderAvailability availability;
    std::string token;
  };
  const std::vector<Case> cases{
      {LLMProviderAvailability::needsDownload(std::nullopt), "needsDownload"},
      {LLMProviderAvailability::needsDownload(1024), "needsDownload(1024)"},
      {LLMProviderAvailability::unavailable("rateLimited"), "unavailable(rateLimited)"},
      {LLMProviderAvailability::ready(), "ready"},
      {LLMProviderAvailability::availableOnDemand(), "availableOnDemand"},
  };
  for (const Case& c : cases) EXPECT_EQ(rawAvailability(c.availability), c.token);
}

TEST(DeveloperExportTest, AStatusSurvivesTheBusEncodingAndAnotherShapeIsRefused) {
  DeveloperStatus status{"remote", "ready", std::nullopt, "LLM：自定义远端", "https://x", "x", "http://127.0.0.1:9"};
  // The encoder's result may be floating; sinking it gives the test a reference of its own, which
  // the unref below releases.
  GVariant* encoded = g_variant_ref_sink(encodeDeveloperStatus(status));
  EXPECT_EQ(decodeDeveloperStatus(encoded), status);
  g_variant_unref(encoded);
  GVariant* other = g_variant_ref_sink(g_variant_new("(s)", "ready"));
  EXPECT_EQ(decodeDeveloperStatus(other), std::nullopt);
  g_variant_unref(other);
}

TEST(DeveloperExportTest, TheSettingsProgramReadsTheEnginesRawStateAndFlipsItsDeveloperModeLive) {
  testing::ExportedEngine engine;
  engine.setPreference("off");
  // Both addresses are set before start(), which builds the engine's environment from these
  // stores.
  engine.defaults().setString(remote::HostedBackend::Environment::baseURLKey, "http://127.0.0.1:4999");
  engine.addEndpoint("http://127.0.0.1:5999/v1");
  if (!engine.start()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();

  settings::DeveloperLink link(*engine.context);
  ASSERT_TRUE(link.engineRunning());
  std::optional<DeveloperStatus> seen;
  link.refreshStatus([&seen](DeveloperStatus status) { seen = std::move(status); });
  ASSERT_TRUE(engine.spinUntil([&seen] { return seen.has_value(); }));
  EXPECT_EQ(seen->backend, "null");
  EXPECT_EQ(seen->statusLine, engine.environment->llmStatusLine());
  EXPECT_EQ(seen->hostedBaseURL, "http://127.0.0.1:4999");
  EXPECT_EQ(seen->hostedLabel, "127.0.0.1");
  EXPECT_EQ(seen->remoteBaseURL, "http://127.0.0.1:5999/v1");

  // Seven taps on the stamp in the settings program: the engine's switch
  // follows at once.
  settings::VersionStampModel stamp(*engine.context);
  for (int i = 0; i < 7; ++i) stamp.tap();
  // The settings side switches within the last tap, so no spin is needed here; the engine learns
  // of it over the loop and has to be waited for.
  EXPECT_TRUE(engine.settingsDeveloperMode->isOn());
  ASSERT_TRUE(engine.spinUntil([&engine] { return engine.environment->developerMode().isOn(); }));
}

TEST(DeveloperExportTest, TheCustomEndpointRowFollowsProfilesSavedAndDeletedLater) {
  testing::ExportedEngine engine;
  engine.setPreference("off");
  if (!engine.start()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();
  settings::DeveloperLink link(*engine.context);
  // Asks the engine anew on each call through the same link, so an answer remembered from an
  // earlier call would show up as a mismatch. The marker keeps a missing reply apart from an empty
  // address, which is a valid answer here.
  auto remoteBaseURL = [&] {
    std::optional<DeveloperStatus> seen;
    link.refreshStatus([&seen](DeveloperStatus status) { seen = std::move(status); });
    EXPECT_TRUE(engine.spinUntil([&seen] { return seen.has_value(); }));
    return seen ? seen->remoteBaseURL : std::string("<no status>");
  };
  EXPECT_EQ(remoteBaseURL(), "");
  remote::RemoteLLMProfile profile;
  profile.id = platform::Uuid::random();
  profile.name = "later";
  profile.config = {"http://127.0.0.1:5998/v1", "toy-model", ""};
  // Saved and deleted directly in the engine, after its interfaces were exported, so the row
  // cannot rest on what was known at start.
  engine.environment->backends().saveProfile(profile);
  EXPECT_EQ(remoteBaseURL(), "http://127.0.0.1:5998/v1");
  engine.environment->backends().deleteProfile(profile.id);
  EXPECT_EQ(remoteBaseURL(), "");
}

}  // namespace
}  // namespace brevanto
