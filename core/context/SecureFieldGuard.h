#pragma once

// Recognises password, passcode, one-time-code and similar sensitive fields
// from an accessibility element's descriptive attributes, so that nothing is
// read from them, learned from them or written into them. The caller reads
// the attributes; this is a pure test over texts.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevanto::SecureFieldGuard {

// The element's attributes: "AXRole", "AXSubrole", "AXRoleDescription",
// "AXTitle" and "AXDescription".
struct Markers {
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<std::string> roleDescription;
  std::optional<std::string> title;
  std::optional<std::string> descriptionLabel;

  Markers() = default;
  Markers(std::optional<std::string> role_, std::optional<std::string> subrole_,
          std::optional<std::string> roleDescription_, std::optional<std::string> title_,
          std::optional<std::string> descriptionLabel_)
      : role(std::move(role_)),
        subrole(std::move(subrole_)),
        roleDescription(std::move(roleDescription_)),
        title(std::move(title_)),
        descriptionLabel(std::move(descriptionLabel_)) {}

  friend bool operator==(const Markers&, const Markers&) = default;
};

inline constexpr std::string_view secureTextFieldSubrole = "AXSecureTextField";

// Lower-case phrases that mark a field wherever they occur, also inside a
// longer word; the last one is the secure subrole in lower case, so a role
// or label naming it marks the field too.
std::span<const std::string> longMarkers();

// Chinese labels of password and one-time-code fields, matched as
// substrings: a Chinese label has no word boundaries to look for.
inline constexpr std::array<std::string_view, 6> chineseMarkers = {
    "密码", "口令", "验证码", "支付密码", "动态码", "校验码"};

// Short abbreviations that mark a field only as whole words ("pin" is not
// found in "spinner", "pinyin" or "PIN码").
inline constexpr std::array<std::string_view, 5> wholeWordMarkers = {"pin", "otp", "ssn", "cvv",
                                                                     "cvc"};

// True when the subrole is the secure text field's (any letter case), or
// when any present field, lower-cased, holds a long or Chinese marker or a
// whole-word marker.
bool isSensitiveElement(const Markers& markers);

// True when system-wide secure event input is on (asked first, exactly
// once; the markers are then not examined), else isSensitiveElement().
bool isSecure(const Markers& markers, const std::function<bool()>& isSecureEventInputEnabled);

// Whether `word` occurs in `text` with no letter or number on either side,
// comparing user-perceived characters exactly (case counts). A letter is a
// character whose first scalar is alphabetic (ideographs included); a number
// one whose first scalar has a numeric type.
bool containsWholeWord(std::string_view word, std::string_view text);

}  // namespace brevanto::SecureFieldGuard
