#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/context/SecureFieldGuard.h"

namespace brevanto {
namespace {

using SecureFieldGuard::Markers;

Markers withTitle(std::string title) {
  return Markers(std::nullopt, std::nullopt, std::nullopt, std::move(title), std::nullopt);
}

TEST(SecureFieldGuardTest, TitlesAreJudgedByLongChineseAndWholeWordMarkers) {
  struct Case {
    const char* title;
    bool sensitive;
  };
  const std::vector<Case> cases = {
      {"Password", true},
      {"Enter your one-time code", true},
      {"passwordless sign-in", true},  // a long marker also hits inside a word
      {"PASSCODE", true},
      {"New passwd", true},
      {"One Time Code", true},
      {"Onetime code", true},
      {"Verification code", true},
      {"Card security code", true},
      {"Authentication Code", true},
      {"one-time-code", false},  // hyphen in place of the space
      {"onetimecode", false},
      {"PIN", true},
      {"Enter PIN:", true},
      {"pin-code", true},
      {"(OTP)", true},
      {"Your SSN", true},
      {"cvc", true},
      {"Spinner", false},  // a letter before
      {"pinyin", false},   // a letter after
      {"otp2", false},     // a digit after
      {"PIN码", false},    // a Hanzi after
      {"2pin", false},
      {"密码", true},
      {"请输入登录密码", true},
      {"口令", true},
      {"短信验证码", true},
      {"支付密码", true},
      {"动态码", true},
      {"输入校验码", true},
      {"用户名", false},
      {"验证", false},
      {"Search", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureFieldGuard::isSensitiveElement(withTitle(c.title)), c.sensitive) << c.title;
  }
}

TEST(SecureFieldGuardTest, EveryFieldIsExamined) {
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(
      Markers(std::nullopt, "axsecuretextfield", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(
      Markers(std::nullopt, "AXSECURETEXTFIELD", std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(
      Markers("AXSecureTextField", std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(Markers(
      "AXTextField", std::nullopt, "secure text field, password", std::nullopt, std::nullopt)));
  // The whole text is the word: no neighbours to look at.
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(
      Markers("AXTextField", std::nullopt, std::nullopt, std::nullopt, "CVV")));
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(
      Markers("AXTextField", std::nullopt, std::nullopt, std::nullopt, "六位数字验证码")));
  EXPECT_FALSE(SecureFieldGuard::isSensitiveElement(Markers()));
  EXPECT_FALSE(SecureFieldGuard::isSensitiveElement(
      Markers("AXTextField", "AXSearchField", "search text field", "Search", "搜索")));
}

TEST(SecureFieldGuardTest, SecureEventInputIsAskedFirstAndOnce) {
  int calls = 0;
  EXPECT_TRUE(SecureFieldGuard::isSecure(Markers(), [&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_TRUE(SecureFieldGuard::isSecure(withTitle("Password"), [&] {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(SecureFieldGuard::isSecure(withTitle("Name"), [] { return false; }));
}

TEST(SecureFieldGuardTest, ContainsWholeWord) {
  struct Case {
    const char* word;
    const char* text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"", "pin", false},
      {"pin", "pi", false},  // shorter than the word
      {"ssn", "ssn ssn", true},
      {"pin", "spin pin", true},    // the scan goes on past a match inside a word
      {"pin", "PIN", false},        // case counts
      {"pin", "pin\u0301", false},  // the accent joins the n: another character
      {"pin", "pin\u00b2", false},  // superscript two has a numeric type
      {"pin", "pin_code", true},    // low line is neither letter nor number
      {"pin", "您的pin", false},
      {"pin", "pin，请", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecureFieldGuard::containsWholeWord(c.word, c.text), c.found)
        << c.word << " in " << c.text;
  }
}

}  // namespace
}  // namespace brevanto
