/*
 * Replays keys through a host and prints the consequences of each. run() presses a key, lets
 * pending work settle, then has writeEffects() print what happened and writeState() print what is
 * showing. Effects are collected through take calls, so those gathered since the previous key are
 * listed under the current one. After the last key, or a quit, the host is ended and effects are
 * collected once more before the final text.
 */
#include "app/terminal/ScriptTranscript.h"

#include <string>
#include <string_view>

#include "app/terminal/CandidateRows.h"
#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

// Keeps each transcript entry on a single line. Going byte by byte is fine for UTF-8, where the
// line feed and tab bytes never occur inside a longer character.
std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// The text with "|" after `cursor` characters.
std::string withCaret(std::string_view text, std::int64_t cursor) {
  std::string out;
  std::int64_t index = 0;
  for (const std::string_view g : platform::graphemeClusters(text)) {
    // The caret goes in front of the character whose index equals `cursor`: "你好" with cursor 1
    // becomes "你|好".
    if (index++ == cursor) out += '|';
    out += g;
  }
  // A caret at or past the end matches no character in the loop. With "你好" and cursor 2, index
  // ends at 2 and the bar is appended here, giving "你好|"; empty text with cursor 0 gives just "|".
  if (index <= cursor) out += '|';
  return visible(out);
}

void writeEffects(TerminalHost& host, std::ostream& out) {
  for (const std::string& text : host.field().takeCommits()) {
    out << "  commit: " << visible(text) << '\n';
  }
  for (const std::string& text : host.field().takeSent()) {
    out << "  sent: " << visible(text) << '\n';
  }
  for (const std::string& call : host.observer().takeCalls()) {
    out << "  observer: " << visible(call) << '\n';
  }
  if (const std::optional<InputLanguageMode> mode = host.window().takeFlash()) {
    out << "  mode: " << (*mode == InputLanguageMode::english ? "english" : "chinese") << '\n';
  }
}

void writeState(TerminalHost& host, std::ostream& out) {
  TerminalTextClient& field = host.field();
  out << "  marked:";
  if (!field.markedText().empty()) out << ' ' << withCaret(field.markedText(), field.markedCursor());
  out << '\n';
  const std::string before(field.textBeforeCaret());
  out << "  committed: " << visible(before) << '|' << visible(field.textAfterCaret()) << '\n';
  // Null both before the first show and while the window is hidden, so the rows are built only
  // from a model that is on screen.
  const CandidateBarModel* model = host.window().shown();
  if (model == nullptr) {
    out << "  candidates: hidden\n";
    return;
  }
  const CandidateRows rows = CandidateRows::of(*model);
  for (const CandidateRows::Entry& row : rows.sentences) {
    out << "  row " << row.label << ": " << visible(row.text) << '\n';
  }
  if (rows.words.empty()) {
    out << "  words: none\n";
  } else {
    out << "  words: " << rows.wordLine() << "  (" << rows.pageText() << ")\n";
  }
}

}  // namespace

void ScriptTranscript::run(TerminalHost& host, runtime::MainLoop& loop,
                           const std::vector<Keystroke>& keys, std::ostream& out) {
  for (const Keystroke& key : keys) {
    out << "key " << key.name << '\n';
    // Noted before the press, because the key may change which field host.field() returns.
    const std::int32_t focused = host.field().number();
    const TerminalHost::Press press = host.press(key);
    // The loop's jobs and both settle calls come before any output for this key, so that results
    // arriving late are printed under it and not under the next one.
    loop.runUntilIdle();
    host.settleModels();
    host.settleLearning();
    // A quit key prints no effects or state of its own; what is still waiting to be taken comes
    // out after "end".
    if (press.quit) {
      out << "  quit\n";
      break;
    }
    if (host.field().number() != focused) out << "  focus: field " << host.field().number() << '\n';
    writeEffects(host, out);
    if (press.passed) out << "  passed to the field\n";
    if (press.quitArmed) out << "  notice: " << TerminalHost::kQuitArmedNotice << '\n';
    writeState(host, out);
  }
  out << "end\n";
  // Ending the host can itself cause observer calls such as sessionDidEnd, so the loop runs again
  // and the effects are collected after it.
  host.end();
  loop.runUntilIdle();
  writeEffects(host, out);
  out << "final committed text:";
  if (!host.field().document().empty()) out << ' ' << visible(host.field().document());
  out << '\n';
}

}  // namespace brevanto::terminal
