#include "app/settings/AccountPageModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/account/AccountCredentialStore.h"
#include "app/account/DeviceIdentity.h"
#include "app/settings/AppFolder.h"
#include "platform/SecretStore.h"
#include "tests/app/settings/AccountTestSupport.h"

namespace brevanto::settings {
namespace {

// Signed in as another process would have left it: the credential of this
// machine in the secret store, and a second machine on the account.
void signInThisMachine(testing::AccountScratch& scratch) {
  // The identity comes from the scratch's own defaults, so the page can recognise this entry as
  // the machine it runs on and mark its row with （这台）.
  const std::string thisMachine = account::DeviceIdentity::current(scratch.defaults);
  // The other machine goes first because the tests index the rows: desk is row 0 and laptop row 1.
  // Its credential is dropped, since only this machine's is stored.
  scratch.service.signInDirectly("me@example.com", "0123456789abcdef0123456789abcdef", "desk");
  platform::FileSecretStore secrets(appFolderOf(scratch.context) / "secrets");
  // The credential is filed under the service's base URL, and nullopt means the store reported no
  // error. ASSERT_EQ returns from the enclosing function, so this helper has to return void.
  ASSERT_EQ(account::AccountCredentialStore(secrets, scratch.service.baseURL()).store(
                scratch.service.signInDirectly("me@example.com", thisMachine, "laptop"), "me@example.com"),
            std::nullopt);
}

TEST(AccountPageModelTest, SignedOutItShowsTheSignInViewAndSendsNothing) {
  testing::AccountScratch scratch;
  AccountPageModel page(scratch.context);
  page.appeared();
  // Drains whatever appeared() queued, so an empty request list means nothing was sent rather than
  // not sent yet.
  scratch.loop.runUntilIdle();
  EXPECT_EQ(page.identity(), std::nullopt);
  EXPECT_TRUE(scratch.requests().empty());
  // Nothing is stored for the hotkey yet, so true is its default.
  EXPECT_TRUE(page.selectionHotkeyEnabled());
  page.setSelectionHotkeyEnabled(false);
  EXPECT_EQ(scratch.defaults.boolean("BrevantoSelectionHotkeyEnabled"), false);
  EXPECT_FALSE(page.selectionHotkeyEnabled());
}

TEST(AccountPageModelTest, SignedInItListsTheMachinesAndTheCloudCountsAfterTheAppearRefresh) {
  testing::AccountScratch scratch;
  signInThisMachine(scratch);
  AccountPageModel page(scratch.context);
  page.appeared();
  // The address is known before any reply, because it was stored with the credential.
  EXPECT_EQ(page.identity(), "me@example.com");
  // Not read yet: the signed-in view with the notes in place of the lists.
  EXPECT_TRUE(page.deviceRows().empty());
  EXPECT_EQ(page.dictionaryLine(), "查不到词库状态。");
  // The rows are indexed below, so a wait that runs out after ten seconds has to end the test
  // here.
  ASSERT_TRUE(scratch.waitFor([&] { return !page.deviceRows().empty(); }));
  const std::vector<AccountPageModel::DeviceRow> rows = page.deviceRows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].title, "desk");
  EXPECT_EQ(rows[1].title, "laptop（这台）");
  // Only the prefix is compared, since the rest depends on when the machine was last seen.
  EXPECT_TRUE(rows[1].lastSeenLine->starts_with("最近使用 "));
  EXPECT_EQ(page.dictionaryLine(), "服务器上存着 0 个词、0 条纠错记录。");
  // The fake service is its own test server: the notice names its host.
  EXPECT_EQ(page.testServerNotice(),
            "这台电脑连的是测试服务器 127.0.0.1。在这里拿到的登录凭证在正式环境无效，反过来也一样。");
  // The line follows developer mode at the moment of the call; no refresh is needed between the
  // two checks.
  EXPECT_FALSE(page.testServerDeveloperLine().has_value());
  scratch.developerMode.setOn(true);
  EXPECT_TRUE(page.testServerDeveloperLine().has_value());
}

TEST(AccountPageModelTest, RemovingAMachineIsBusyUntilTheRefreshAndRemovingThisOneSignsOut) {
  testing::AccountScratch scratch;
  signInThisMachine(scratch);
  AccountPageModel page(scratch.context);
  page.appeared();
  ASSERT_TRUE(scratch.waitFor([&] { return page.deviceRows().size() == 2; }));

  page.revoke(page.deviceRows()[0].device);
  EXPECT_TRUE(page.busy());
  // Baseline for the count below. The removal and the account read add two, so a sync that had
  // started in spite of the busy flag would show as extra requests.
  const std::size_t before = scratch.requests().size();
  page.sync();  // disabled while busy: nothing starts
  ASSERT_TRUE(scratch.waitFor([&] { return !page.busy(); }));
  EXPECT_EQ(scratch.requests().size(), before + 2);  // the removal, then the account read
  ASSERT_EQ(page.deviceRows().size(), 1U);
  EXPECT_EQ(page.identity(), "me@example.com");

  // The one row left is this machine. Removing it ends the sign-in, and that counts as a normal
  // outcome, so no problem text is set.
  page.revoke(page.deviceRows()[0].device);
  ASSERT_TRUE(scratch.waitFor([&] { return !page.busy(); }));
  EXPECT_EQ(page.identity(), std::nullopt);
  EXPECT_EQ(page.problem(), std::nullopt);
}

TEST(AccountPageModelTest, AFailedRemovalKeepsEverythingAndTheMessageStaysUntilTheNextAction) {
  testing::AccountScratch scratch;
  signInThisMachine(scratch);
  AccountPageModel page(scratch.context);
  page.appeared();
  ASSERT_TRUE(scratch.waitFor([&] { return page.deviceRows().size() == 2; }));
  // Queued only after the first refresh has landed, so that the removal is the request that takes
  // the 403.
  scratch.service.server().enqueue(fakeendpoint::FakeHostedService::serviceError(403, "不能移除这台设备。", "forbidden"));
  page.revoke(page.deviceRows()[1].device);
  ASSERT_TRUE(scratch.waitFor([&] { return !page.busy(); }));
  EXPECT_EQ(page.problem(), "不能移除这台设备。");
  EXPECT_EQ(page.identity(), "me@example.com");
  EXPECT_EQ(page.deviceRows().size(), 2U);

  page.refresh();  // a refresh neither sets nor clears it
  ASSERT_TRUE(scratch.waitFor([&] { return scratch.requests().back() == "GET /v1/account"; }));
  // A recorded request does not mean its reply has been handled, so the loop runs once more before
  // the message is checked.
  scratch.loop.runUntilIdle();
  EXPECT_EQ(page.problem(), "不能移除这台设备。");

  page.sync();
  // The old message goes as soon as sync() is called, before the loop has run.
  EXPECT_EQ(page.problem(), std::nullopt);
  ASSERT_TRUE(scratch.waitFor([&] { return !page.busy(); }));
  EXPECT_EQ(page.problem(), std::nullopt);
  EXPECT_EQ(scratch.requests().back(), "GET /v1/account");  // the counts follow the service
}

TEST(AccountPageModelTest, DeletingTheCloudCopyAndSigningOutLeaveTheLocalSideAlone) {
  testing::AccountScratch scratch;
  signInThisMachine(scratch);
  AccountPageModel page(scratch.context);
  page.appeared();
  ASSERT_TRUE(scratch.waitFor([&] { return page.deviceRows().size() == 2; }));
  page.forgetDictionary();
  ASSERT_TRUE(scratch.waitFor([&] { return !page.busy(); }));
  const std::vector<std::string> seen = scratch.requests();
  // Guards the index below: with fewer than two entries, size() - 2 would wrap round to a huge
  // unsigned value.
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[seen.size() - 2], "DELETE /v1/dictionary");
  EXPECT_EQ(seen.back(), "GET /v1/account");

  const std::size_t before = seen.size();
  page.signOut();
  EXPECT_EQ(page.identity(), std::nullopt);
  EXPECT_FALSE(page.link().hasCredential());
  EXPECT_EQ(scratch.requests().size(), before);  // no request for a local sign-out
}

TEST(AccountPageModelTest, CountsAreGroupedByThousands) {
  EXPECT_EQ(groupedDigits(0), "0");
  EXPECT_EQ(groupedDigits(999), "999");
  // Groups are counted from the right, so the first one may be short: 1234567 splits into 1, 234
  // and 567.
  EXPECT_EQ(groupedDigits(1234), "1,234");
  EXPECT_EQ(groupedDigits(1234567), "1,234,567");
}

}  // namespace
}  // namespace brevanto::settings
