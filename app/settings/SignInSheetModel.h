#pragma once

// The sign-in sheet: an e-mail address, then the code the service mails to
// it. No password and no registration: the first sign-in with a new
// address opens the account. Failures are shown in the sheet as the
// service worded them. While a request runs (`busy`) only the primary
// button is disabled; a field's own submit starts its stage's action in
// any case. Closing the sheet cancels nothing: a sign-in that succeeds
// later still stores the credential. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/AccountLink.h"

namespace brevanto::settings {

class SignInSheetModel {
 public:
  enum class Stage { email, code };

  static constexpr std::string_view title = "登录";
  static constexpr std::string_view explanation =
      "填一个你的邮箱，我们发一个六位验证码过去。没有密码，也不用先注册——第一次填就是开账号。";
  // The sheet's width in both stages; its texts wrap inside it.
  static constexpr int minimumWidth = 420;

  explicit SignInSheetModel(AccountLink& link) : link_(link) {}

  Stage stage() const noexcept { return stage_; }
  const std::string& email() const noexcept { return email_; }
  const std::string& code() const noexcept { return code_; }
  void setEmail(std::string typed);
  void setCode(std::string typed);
  bool busy() const noexcept { return busy_; }
  const std::optional<std::string>& problem() const noexcept { return problem_; }

  // The current stage's field holds nothing but spaces and tabs.
  bool currentFieldIsEmpty() const;
  bool primaryEnabled() const { return !busy_ && !currentFieldIsEmpty(); }
  std::string primaryTitle() const { return stage_ == Stage::code ? "登录" : "发送验证码"; }
  // "验证码发到 " + the address as typed + " 了，十分钟内有效。"
  std::string codeSentText() const;

  // The primary button and Return: the stage's action.
  void primary();
  // A field's submit: the stage's action even while busy or empty.
  void submitField() { startStageAction(); }
  void requestCode();
  void verify();
  // "换个邮箱": back to the address; the code is cleared.
  void changeEmail();
  void cancel();

  std::function<void()> onChange;
  // Run once after a successful sign-in, before the sheet closes.
  std::function<void()> onSignedIn;
  // Closes the sheet (the view's).
  std::function<void()> dismiss;

 private:
  void startStageAction();
  void changed() const;

  AccountLink& link_;
  Stage stage_ = Stage::email;
  std::string email_;
  std::string code_;
  bool busy_ = false;
  std::optional<std::string> problem_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::settings
