/*
 * Holds a text field's state and edits it from two sides: the session commits text or sets the
 * marked text, and receive() applies the keys passed on to it. The document is UTF-8 and caret_ is
 * a byte offset into it, while the marked text's cursor counts grapheme clusters. Marked text
 * stays apart from the document until a commit clears it and inserts the final text. Committed and
 * sent texts queue up separately until they are taken.
 */
#include "app/terminal/TerminalTextClient.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "app/host/KeyCodes.h"
#include "platform/BundleIdentifier.h"
#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

std::int64_t issueToken() {
  // The atomic increment gives each caller its own number, starting at 1, even when fields are
  // created on different threads.
  static std::atomic<std::int64_t> next{1};
  return next.fetch_add(1);
}

// Text a field inserts for a key: printable characters only (no control
// characters, no function-key characters of the private use area).
bool isInsertable(std::string_view text) {
  if (text.empty() || platform::graphemeCount(text) != 1) return false;
  // One cluster can hold several scalars, such as a letter and a combining accent; the first one
  // decides.
  const char32_t first = platform::unicodeScalars(text).front();
  if (first < 0x20 || first == 0x7f) return false;
  return first < 0xF700 || first > 0xF8FF;
}

}  // namespace

TerminalTextClient::TerminalTextClient(std::int32_t number) : number_(number), token_(issueToken()) {}

FieldSignature TerminalTextClient::signature() {
  // Within one process only number_ varies here, so it alone tells two fields' signatures apart.
  return FieldSignature(bundleIdentifier().value_or(""), processIdentifier(), "AXTextField", std::nullopt,
                        RoundedFrame(0, number_, 80, 1));
}

std::vector<std::string> TerminalTextClient::takeSent() {
  std::vector<std::string> out;
  // The swap leaves the member empty, so each text is handed out once.
  out.swap(sent_);
  return out;
}

void TerminalTextClient::commit(std::string_view text) {
  marked_.clear();
  markedCursor_ = 0;
  insert(text);
  // Only commits are queued here; characters typed through receive() go into the document alone.
  commits_.emplace_back(text);
}

void TerminalTextClient::setPreedit(std::string_view text, std::int64_t cursor) {
  marked_ = std::string(text);
  const auto count = static_cast<std::int64_t>(platform::graphemeCount(marked_));
  // For three characters, a cursor of 9 becomes 3 and one of -1 becomes 0.
  markedCursor_ = std::clamp<std::int64_t>(cursor, 0, count);
}

void TerminalTextClient::clearPreedit() {
  marked_.clear();
  markedCursor_ = 0;
}

std::optional<std::string> TerminalTextClient::bundleIdentifier() {
  return std::string(platform::kBundleIdentifier) + ".terminal";
}

std::int32_t TerminalTextClient::processIdentifier() { return static_cast<std::int32_t>(getpid()); }

std::string_view TerminalTextClient::textBeforeCaret() const {
  return std::string_view(document_).substr(0, caret_);
}

std::string_view TerminalTextClient::textAfterCaret() const {
  return std::string_view(document_).substr(caret_);
}

std::vector<std::string> TerminalTextClient::takeCommits() {
  std::vector<std::string> out;
  out.swap(commits_);
  return out;
}

void TerminalTextClient::insert(std::string_view text) {
  document_.insert(caret_, text);
  caret_ += text.size();
}

std::vector<std::size_t> TerminalTextClient::boundaries() const {
  std::vector<std::size_t> out{0};
  for (const std::string_view g : platform::graphemeClusters(document_)) {
    // A one-byte letter followed by a three-byte character gives 0, 1 and 4. An empty document
    // gives just 0.
    out.push_back(static_cast<std::size_t>(g.data() - document_.data()) + g.size());
  }
  return out;
}

void TerminalTextClient::receive(const KeyEvent& event) {
  if (event.kind != KeyEvent::Kind::keyDown) return;
  // Shortcuts of an application, not text.
  if (!event.modifiers.isDisjoint(
          KeyModifiers{KeyModifiers::control, KeyModifiers::option, KeyModifiers::command})) {
    return;
  }
  const std::vector<std::size_t> edges = boundaries();
  const auto at = std::find(edges.begin(), edges.end(), caret_);
  switch (event.keyCode) {
    case SpecialKeyCode::deleteKey:
      if (at != edges.begin()) {
        const std::size_t from = *(at - 1);
        document_.erase(from, caret_ - from);
        caret_ = from;
      }
      return;
    case KeyCode::forwardDelete:
      // The last edge is the end of the document, where there is nothing to delete.
      if (at != edges.end() && at + 1 != edges.end()) document_.erase(caret_, *(at + 1) - caret_);
      return;
    case KeyCode::leftArrow:
      if (at != edges.begin()) caret_ = *(at - 1);
      return;
    case KeyCode::rightArrow:
      if (at != edges.end() && at + 1 != edges.end()) caret_ = *(at + 1);
      return;
    case KeyCode::home: caret_ = 0; return;
    case KeyCode::end: caret_ = document_.size(); return;
    case SpecialKeyCode::returnKey:
    case SpecialKeyCode::keypadEnter:
      if (document_.empty()) return;
      sent_.push_back(std::move(document_));
      // A moved-from string has no specified content, so it is cleared explicitly, and the caret
      // must return to 0 with it.
      document_.clear();
      caret_ = 0;
      return;
    case SpecialKeyCode::tab: insert("\t"); return;
    case SpecialKeyCode::escape: return;
    default: break;
  }
  const std::optional<std::string>& typed =
      event.characters ? event.characters : event.charactersIgnoringModifiers;
  // Text of more than one cluster is dropped here, not inserted in part.
  if (typed && isInsertable(*typed)) insert(*typed);
}

}  // namespace brevanto::terminal
