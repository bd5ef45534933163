#pragma once

// The field the terminal front end types into: the committed text with a
// caret, and the marked text the session paints at the caret. Keys the
// session lets through act as they would in a plain text field (characters
// are inserted, Delete removes the character before the caret, the arrows
// move the caret). Return sends the text: the field keeps it as sent and
// becomes empty, as a chat field does. Main loop only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/FieldSignature.h"
#include "core/wire/KeyEvent.h"
#include "core/wire/TextClient.h"

namespace brevanto::terminal {

class TerminalTextClient final : public TextClient {
 public:
  // `number` tells the front end's fields apart (1, 2, ...).
  explicit TerminalTextClient(std::int32_t number = 1);

  void commit(std::string_view text) override;
  void setPreedit(std::string_view text, std::int64_t cursor) override;
  void clearPreedit() override;
  // The candidate rows are drawn under the marked text, not at the caret.
  Rect caretRectInScreen() override { return Rect::zero(); }
  std::optional<std::string> bundleIdentifier() override;
  std::int32_t processIdentifier() override;
  // Issued once per field object in this process, never reused.
  std::int64_t addressToken() override { return token_; }

  // A key the session did not consume.
  void receive(const KeyEvent& event);

  const std::string& document() const noexcept { return document_; }
  // Byte offset of the caret in the document, always between characters.
  std::size_t caret() const noexcept { return caret_; }
  std::string_view textBeforeCaret() const;
  std::string_view textAfterCaret() const;
  const std::string& markedText() const noexcept { return marked_; }
  // The marked text's caret, in characters, clamped to the marked text.
  std::int64_t markedCursor() const noexcept { return markedCursor_; }

  // The texts committed since the last call, in order.
  std::vector<std::string> takeCommits();
  // The texts sent since the last call, in order.
  std::vector<std::string> takeSent();

  std::int32_t number() const noexcept { return number_; }
  // The field's identity for the learning loop: this application and
  // process, a text field, and the field's row on the screen.
  FieldSignature signature();

 private:
  void insert(std::string_view text);
  // Byte offsets of the character boundaries of the document.
  std::vector<std::size_t> boundaries() const;

  std::int32_t number_;
  std::int64_t token_;
  std::string document_;
  std::size_t caret_ = 0;
  std::string marked_;
  std::int64_t markedCursor_ = 0;
  std::vector<std::string> commits_;
  std::vector<std::string> sent_;
};

}  // namespace brevanto::terminal
