/*
 * Drives the settings program's account and model pages against an engine exported on a private
 * session bus. Page calls go over that bus, and the engine does the talking to the hosted service,
 * so each test starts an action, spins the loop until its effect shows, then checks the page, the
 * engine's own account state and the requests the service recorded. Setup has to finish before a
 * page model is built, because the models need the context that start() creates.
 */
#include "app/engineexports/AccountExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings/AccountPageModel.h"
#include "app/settings/ModelPageModel.h"
#include "app/settings/SignInSheetModel.h"
#include "core/llm/remote/HostedBackend.h"
#include "tests/app/engineexports/EngineExportsTestSupport.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto {
namespace {

// The engine on a private bus, its hosted service the fake one (which takes
// the code 123456), no model back-end.
class AccountExportTest : public ::testing::Test {
 protected:
  static fakeendpoint::FakeHostedOptions fixedCode() {
    fakeendpoint::FakeHostedOptions options;
    options.fixedCode = "123456";
    return options;
  }
  void SetUp() override {
    engine.setPreference("off");
    // Written before start(), which constructs the engine's environment, so the engine is pointed
    // at the fake service from the outset.
    engine.defaults().setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL());
    if (!engine.start()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();
  }

  // Declared ahead of the engine, so it is destroyed after it and outlives whatever the engine
  // still has to tear down.
  fakeendpoint::FakeHostedService service{fixedCode()};
  testing::ExportedEngine engine;
};

TEST_F(AccountExportTest, ASignInAndSignOutInTheSettingsProgramReachTheRunningEngine) {
  EXPECT_FALSE(engine.environment->accountOperations().account().email.has_value());

  settings::AccountPageModel page(*engine.context);
  settings::SignInSheetModel sheet(page.link());
  bool closed = false;
  sheet.onSignedIn = [&page] { page.signedIn(); };
  sheet.dismiss = [&closed] { closed = true; };
  sheet.setEmail("me@example.com");
  sheet.primary();
  // The same primary() serves both steps: here it submits the address, and below, with a code set,
  // it finishes the sign-in. The code is entered once the first step is no longer busy.
  ASSERT_TRUE(engine.spinUntil([&sheet] { return !sheet.busy(); }));
  sheet.setCode("123456");
  sheet.primary();
  ASSERT_TRUE(engine.spinUntil([&closed] { return closed; }));
  EXPECT_EQ(page.identity(), "me@example.com");
  // The engine read the account with the new credential and pulled the
  // cloud copy itself.
  EXPECT_EQ(engine.environment->accountOperations().account().email, "me@example.com");
  std::vector<std::string> seen;
  for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
    seen.push_back(request.method + " " + request.path);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /v1/dictionary"), 1) << ::testing::PrintToString(seen);

  // The dictionary sync runs in the engine, so what it merges is live there.
  page.sync();
  ASSERT_TRUE(engine.spinUntil([&page] { return !page.busy(); }));
  EXPECT_EQ(page.problem(), std::nullopt);
  // The list is rebuilt from the service's record; clearing it keeps entries of the earlier pass
  // from mixing in.
  seen.clear();
  for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
    seen.push_back(request.method + " " + request.path);
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "PUT /v1/dictionary"), seen.end()) << ::testing::PrintToString(seen);

  page.signOut();
  // signOut() returns before the engine has acted, so the engine's own account is watched; its
  // credential must be gone by the time the email is.
  ASSERT_TRUE(engine.spinUntil(
      [this] { return !engine.environment->accountOperations().account().email.has_value(); }));
  EXPECT_TRUE(engine.environment->accountCredential().empty());
}

TEST_F(AccountExportTest, TheModelPageHasTheEngineReadTheAccountWhenItAppearsThenProbesAgain) {
  // Signed in, the account not yet read: the engine knows no reset date.
  account::AccountOperations& operations = engine.environment->accountOperations();
  ASSERT_EQ(operations.requestCode("me@example.com"), std::nullopt);
  const auto verified = operations.client().verify("me@example.com", "123456", "device-1", "test machine");
  ASSERT_EQ(account::failureOf(verified), nullptr);
  ASSERT_EQ(operations.storeAccountCredential(
                std::get<account::AccountClient::VerifiedLogin>(verified).credential, "me@example.com"),
            std::nullopt);
  // Counts on method and exact path, so other calls to the service, such as the code request and
  // the verification above, do not add to it.
  const auto accountReads = [this] {
    int reads = 0;
    for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
      reads += request.method == "GET" && request.path == "/v1/account" ? 1 : 0;
    }
    return reads;
  };
  ASSERT_EQ(accountReads(), 0);

  settings::ModelPageModel page(*engine.context);
  std::vector<bool> resetDates;
  // Keeps one entry per notification that comes with a state. A run that shows the quota first
  // without and then with its date leaves false at the front and true later.
  page.observe([&page, &resetDates] {
    if (page.state()) resetDates.push_back(page.state()->resetsAt.has_value());
  });
  page.appeared();
  ASSERT_TRUE(engine.spinUntil([&page] { return page.state() && page.state()->resetsAt; }));
  EXPECT_EQ(accountReads(), 1);
  // The first probe without the date, the one after the account read with it.
  ASSERT_FALSE(resetDates.empty());
  EXPECT_FALSE(resetDates.front());
  EXPECT_FALSE(page.isLoading());
  const std::vector<settings::BackendStatusRow> rows = page.rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows.front().quotaResetDate.has_value());
}

}  // namespace
}  // namespace brevanto
