#include "core/context/SendDetection.h"

#include "platform/Text.h"

namespace brevanto {

namespace {

// Texts compare as the user sees them: canonically equivalent forms are the
// same text, so a host that renormalises the field does not report a change.
bool sameText(std::string_view a, std::string_view b) {
  return a == b || platform::nfc(a) == platform::nfc(b);
}

}  // namespace

SendDetectionSession::Transition SendDetectionSession::poll(
    const std::optional<FieldSignature>& signature, std::optional<std::string_view> newText) {
  if (hasEnded_) return Transition::sessionEnded();
  // A missing focus, an emptied or unreadable field and another field all
  // end the session alike; the caller tells them apart from its reading.
  if (!signature || !newText || newText->empty() || *signature != signature_) {
    hasEnded_ = true;
    return Transition::sessionEnded();
  }
  if (sameText(*newText, currentText_)) return Transition::unchanged();
  currentText_ = std::string(*newText);
  return Transition::textChanged(currentText_);
}

}  // namespace brevanto
