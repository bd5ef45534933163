/*
 * Signs in by email in two stages: requestCode sends the address and on success moves stage_ to
 * code, then verify sends the address together with the code. busy_ is raised before a link call
 * and dropped by its reply, with a notification at both ends.
 */
#include "app/settings/SignInSheetModel.h"

#include <utility>

namespace brevanto::settings {

void SignInSheetModel::setEmail(std::string typed) {
  email_ = std::move(typed);
  changed();
}

void SignInSheetModel::setCode(std::string typed) {
  code_ = std::move(typed);
  changed();
}

bool SignInSheetModel::currentFieldIsEmpty() const {
  const std::string& field = stage_ == Stage::code ? code_ : email_;
  // Spaces and tabs alone count as empty.
  return field.find_first_not_of(" \t") == std::string::npos;
}

std::string SignInSheetModel::codeSentText() const { return "验证码发到 " + email_ + " 了，十分钟内有效。"; }

void SignInSheetModel::primary() {
  if (!primaryEnabled()) return;
  startStageAction();
}

void SignInSheetModel::startStageAction() {
  if (stage_ == Stage::code) {
    verify();
  } else {
    requestCode();
  }
}

void SignInSheetModel::requestCode() {
  busy_ = true;
  problem_.reset();
  changed();
  link_.requestCode(email_, [this, alive = std::weak_ptr<bool>(alive_)](std::optional<account::AccountFailure> failure) {
    // Tested before any member is touched, because the reply may arrive after the model is gone.
    if (alive.expired()) return;
    if (failure) {
      // The stage stays as it was, so the request can be repeated.
      problem_ = failure->message;
    } else {
      stage_ = Stage::code;
    }
    busy_ = false;
    changed();
  });
}

void SignInSheetModel::verify() {
  busy_ = true;
  problem_.reset();
  changed();
  link_.signIn(email_, code_, [this, alive = std::weak_ptr<bool>(alive_)](std::optional<account::AccountFailure> failure) {
    // A sheet closed meanwhile: the link has stored the sign-in and told
    // whoever listens to it.
    if (alive.expired()) return;
    if (failure) {
      problem_ = failure->message;
      busy_ = false;
      changed();
      return;
    }
    if (onSignedIn) onSignedIn();
    if (dismiss) dismiss();
    // Checked a second time because dismiss may have destroyed the model.
    if (alive.expired()) return;
    busy_ = false;
    changed();
  });
}

void SignInSheetModel::changeEmail() {
  stage_ = Stage::email;
  // The code belonged to the earlier request; the address is kept for correcting.
  code_.clear();
  problem_.reset();
  changed();
}

void SignInSheetModel::cancel() {
  if (dismiss) dismiss();
}

void SignInSheetModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
