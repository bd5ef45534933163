/*
 * Decides whether a field is sensitive from its attribute texts and from a callback that can
 * settle the answer first. Each present attribute is lower-cased once and then tested against
 * three marker lists, two by plain substring search and one by whole-word search over grapheme
 * clusters. Those searches compare letter case exactly, so a marker must hold no upper-case
 * letters or it could not match.
 */
#include "core/context/SecureFieldGuard.h"

#include <vector>

#include "platform/Text.h"

namespace brevanto::SecureFieldGuard {

namespace {

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Characters compare under canonical equivalence, as user-perceived
// characters do; two ASCII characters need no normalising.
bool sameCharacter(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  // U+00E9 and the pair U+0065 U+0301 differ in bytes but become equal here.
  return platform::nfc(a) == platform::nfc(b);
}

bool isLetterOrNumber(std::string_view character) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(character);
  if (scalars.empty()) return false;
  return platform::isAlphabetic(scalars.front()) || platform::isNumeric(scalars.front());
}

bool fieldIsSensitive(std::string_view field) {
  const std::string lowered = platform::lowercased(field);
  for (const std::string& marker : longMarkers()) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  for (std::string_view marker : chineseMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  for (std::string_view word : wholeWordMarkers) {
    if (containsWholeWord(word, lowered)) return true;
  }
  return false;
}

}  // namespace

std::span<const std::string> longMarkers() {
  // Built on the first call, since one entry is computed at run time; the returned span stays
  // valid because the vector is static.
  static const std::vector<std::string> markers = {
      "password",
      "passcode",
      "passwd",
      "one-time code",
      "one time code",
      "onetime code",
      "verification code",
      "security code",
      "authentication code",
      platform::asciiLowercased(secureTextFieldSubrole),
  };
  return markers;
}

bool isSensitiveElement(const Markers& markers) {
  if (markers.subrole &&
      platform::lowercased(*markers.subrole) == platform::asciiLowercased(secureTextFieldSubrole)) {
    return true;
  }
  for (const std::optional<std::string>* field :
       {&markers.role, &markers.subrole, &markers.roleDescription, &markers.title,
        &markers.descriptionLabel}) {
    // The first star reaches the optional, false when the attribute is absent; the second reaches
    // its text.
    if (*field && fieldIsSensitive(**field)) return true;
  }
  return false;
}

bool isSecure(const Markers& markers, const std::function<bool()>& isSecureEventInputEnabled) {
  // The callback must hold a target, as calling an empty std::function throws.
  if (isSecureEventInputEnabled()) return true;
  return isSensitiveElement(markers);
}

bool containsWholeWord(std::string_view word, std::string_view text) {
  const std::vector<std::string_view> wordChars = platform::graphemeClusters(word);
  const std::vector<std::string_view> textChars = platform::graphemeClusters(text);
  // Rejecting a text shorter than the word also keeps the unsigned subtraction below from wrapping
  // around.
  if (wordChars.empty() || textChars.size() < wordChars.size()) return false;
  const std::size_t lastStart = textChars.size() - wordChars.size();
  for (std::size_t start = 0; start <= lastStart; ++start) {
    bool matches = true;
    for (std::size_t i = 0; i < wordChars.size() && matches; ++i) {
      matches = sameCharacter(textChars[start + i], wordChars[i]);
    }
    if (!matches) continue;
    const std::size_t end = start + wordChars.size();
    // In "enter pin:" the match starts at 6 and ends at 9, between a space and a colon, so it
    // counts.
    const bool boundedBefore = start == 0 || !isLetterOrNumber(textChars[start - 1]);
    const bool boundedAfter = end == textChars.size() || !isLetterOrNumber(textChars[end]);
    // A match with a letter beside it does not end the search: "spin pin" fails at 1 and succeeds
    // at 5.
    if (boundedBefore && boundedAfter) return true;
  }
  return false;
}

}  // namespace brevanto::SecureFieldGuard
