#pragma once

// Follows the text of one client field after a commit into it, until the
// text is sent (the field is emptied), the focus moves to another field, or
// the field can no longer be read. The caller polls it with each reading of
// the focused field; the session holds no timer and reads nothing itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/context/FieldSignature.h"

namespace brevanto {

class SendDetectionSession {
 public:
  struct Transition {
    enum class Kind {
      textChanged,   // the field shows other, non-empty text; `text` holds it
      unchanged,     // same field, same text
      sessionEnded,  // the session is over, now or earlier
    };

    Kind kind = Kind::unchanged;
    std::string text;  // only for textChanged

    static Transition textChanged(std::string newText) {
      return {Kind::textChanged, std::move(newText)};
    }
    static Transition unchanged() { return {Kind::unchanged, {}}; }
    static Transition sessionEnded() { return {Kind::sessionEnded, {}}; }

    friend bool operator==(const Transition&, const Transition&) = default;
  };

  SendDetectionSession(FieldSignature signature, std::string text)
      : signature_(std::move(signature)), currentText_(std::move(text)) {}

  // `signature` is the field focused now (absent when none was resolved),
  // `newText` its text (absent when unreadable). An absent signature, an
  // absent or empty text, or another field ends the session for good; an
  // ended session keeps the last text it accepted.
  Transition poll(const std::optional<FieldSignature>& signature,
                  std::optional<std::string_view> newText);

  const FieldSignature& signature() const { return signature_; }
  const std::string& currentText() const { return currentText_; }
  bool hasEnded() const { return hasEnded_; }

 private:
  FieldSignature signature_;
  std::string currentText_;
  bool hasEnded_ = false;
};

}  // namespace brevanto
