/*
 * Drives the sign-in sheet through its email and code stages against a fake hosted service,
 * checking both the sheet's state and the requests the service recorded. The sheet works through
 * an AccountLink, which is built first and holds the credential after a success. Requests are
 * asynchronous: starting one sets busy, and a test has to wait for busy to clear or for dismiss to
 * be called before it reads the result. The last test replaces the fake service with a base URL
 * that cannot be reached.
 */
#include "app/settings/SignInSheetModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/settings/AccountLink.h"
#include "tests/app/settings/AccountTestSupport.h"

namespace brevanto::settings {
namespace {

using Stage = SignInSheetModel::Stage;

// Each match overwrites the one before, so the latest request to the path wins. With no match the
// result is a null json, which differs from the objects the tests compare it with.
nlohmann::json lastBody(fakeendpoint::FakeHostedService& service, const std::string& path) {
  nlohmann::json body;
  for (const fakeendpoint::RecordedRequest& request : service.server().requests()) {
    if (request.path == path) body = nlohmann::json::parse(request.body);
  }
  return body;
}

TEST(SignInSheetModelTest, AnAddressAndTheMailedCodeSignInWithNormalisedValuesAndCloseTheSheet) {
  testing::AccountScratch scratch;
  AccountLink link(scratch.context);
  SignInSheetModel sheet(link);
  int signedIn = 0;
  int dismissed = 0;
  sheet.onSignedIn = [&signedIn] { ++signedIn; };
  sheet.dismiss = [&dismissed] { ++dismissed; };

  EXPECT_EQ(sheet.stage(), Stage::email);
  EXPECT_EQ(sheet.primaryTitle(), "发送验证码");
  sheet.setEmail(" \t ");
  EXPECT_TRUE(sheet.currentFieldIsEmpty());
  EXPECT_FALSE(sheet.primaryEnabled());
  sheet.primary();  // disabled: nothing is sent
  EXPECT_TRUE(scratch.requests().empty());

  sheet.setEmail(" Me@Example.COM ");
  sheet.primary();
  EXPECT_TRUE(sheet.busy());
  EXPECT_FALSE(sheet.primaryEnabled());
  ASSERT_TRUE(scratch.waitFor([&] { return !sheet.busy(); }));
  EXPECT_EQ(sheet.stage(), Stage::code);
  // The request carries the address trimmed and in lower case, while the text shown to the user
  // keeps the letter case as typed.
  EXPECT_EQ(lastBody(scratch.service, "/v1/auth/request-code"), (nlohmann::json{{"email", "me@example.com"}}));
  EXPECT_EQ(sheet.codeSentText(), "验证码发到  Me@Example.COM  了，十分钟内有效。");
  EXPECT_EQ(sheet.primaryTitle(), "登录");
  EXPECT_TRUE(sheet.currentFieldIsEmpty());

  // A wrong code: the message in the sheet, the stage and the code kept.
  sheet.setCode("654321");
  sheet.primary();
  ASSERT_TRUE(scratch.waitFor([&] { return !sheet.busy(); }));
  EXPECT_EQ(sheet.problem(), "验证码不对或已过期。");
  EXPECT_EQ(sheet.stage(), Stage::code);
  EXPECT_EQ(sheet.code(), "654321");
  EXPECT_FALSE(link.hasCredential());

  sheet.setCode(" 123456\t");
  sheet.submitField();
  EXPECT_EQ(sheet.problem(), std::nullopt);  // cleared when a request starts
  ASSERT_TRUE(scratch.waitFor([&] { return dismissed == 1; }));
  EXPECT_EQ(signedIn, 1);
  EXPECT_FALSE(sheet.busy());
  const nlohmann::json verify = lastBody(scratch.service, "/v1/auth/verify");
  // Exactly four fields: anything extra sent to the service fails here.
  EXPECT_EQ(verify.size(), 4U);
  EXPECT_EQ(verify["email"], "me@example.com");
  EXPECT_EQ(verify["code"], "123456");
  EXPECT_EQ(verify["device_id"].get<std::string>().size(), 32U);
  EXPECT_FALSE(verify["device_name"].get<std::string>().empty());
  EXPECT_EQ(link.identity(), "me@example.com");
  // After the verification: the account read, then the cloud dictionary pulled.
  const std::vector<std::string> seen = scratch.requests();
  // One code request and two verifications, the refused and the accepted, fill places 0 to 2, so
  // the account read is at 3 and the dictionary pull at 4. The assert also guards the indexing
  // below.
  ASSERT_GE(seen.size(), 5U);
  EXPECT_EQ(seen[3], "GET /v1/account");
  EXPECT_EQ(seen[4], "GET /v1/dictionary");
  EXPECT_EQ(link.account().email, "me@example.com");
}

TEST(SignInSheetModelTest, ARefusedAddressKeepsTheEmailStageAndAFieldSubmitSendsEvenAnEmptyValue) {
  testing::AccountScratch scratch;
  AccountLink link(scratch.context);
  SignInSheetModel sheet(link);
  // Unlike primary(), submitField() is not held back by an empty field, so the empty address makes
  // the full round trip before the problem appears.
  sheet.submitField();
  ASSERT_TRUE(scratch.waitFor([&] { return !sheet.busy(); }));
  EXPECT_EQ(sheet.stage(), Stage::email);
  EXPECT_EQ(sheet.problem(), "邮箱地址不对。");
  EXPECT_EQ(lastBody(scratch.service, "/v1/auth/request-code"), (nlohmann::json{{"email", ""}}));
}

TEST(SignInSheetModelTest, ChangingTheAddressDuringAVerificationReturnsAtOnceAndASuccessStillSignsIn) {
  testing::AccountScratch scratch;
  AccountLink link(scratch.context);
  SignInSheetModel sheet(link);
  int dismissed = 0;
  sheet.dismiss = [&dismissed] { ++dismissed; };
  sheet.setEmail("me@example.com");
  sheet.requestCode();
  ASSERT_TRUE(scratch.waitFor([&] { return !sheet.busy(); }));
  sheet.setCode("123456");
  sheet.primary();
  // Called while the verification is still running. It resets the stage and the code but does not
  // cancel the request, so the success still stores the credential and closes the sheet.
  sheet.changeEmail();
  EXPECT_EQ(sheet.stage(), Stage::email);
  EXPECT_EQ(sheet.code(), "");
  EXPECT_TRUE(sheet.busy());  // left alone
  ASSERT_TRUE(scratch.waitFor([&] { return dismissed == 1; }));
  EXPECT_TRUE(link.hasCredential());
}

TEST(SignInSheetModelTest, AServiceThatCannotBeReachedIsWordedForTheUser) {
  testing::PageScratch scratch;
  // Nothing is expected to listen on loopback port 1, so the connection fails on this machine and
  // the test needs no network.
  scratch.defaults.setString(remote::HostedBackend::Environment::baseURLKey, "http://127.0.0.1:1");
  AccountLink link(scratch.context);
  SignInSheetModel sheet(link);
  sheet.setEmail("me@example.com");
  sheet.primary();
  ASSERT_TRUE(scratch.loop.runUntil([&] { return !sheet.busy(); }));
  EXPECT_EQ(sheet.problem(), "连不上服务器，检查一下网络再试。");
  EXPECT_EQ(sheet.stage(), Stage::email);
}

}  // namespace
}  // namespace brevanto::settings
