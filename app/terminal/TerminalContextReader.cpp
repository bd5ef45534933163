/*
 * Supplies the text around the caret, and a snapshot of it, for clients that are the terminal's
 * own field. The type is tested with dynamic_cast, which also yields null for a null client, so
 * both a foreign and a null client give empty text. Lengths count grapheme clusters and not bytes,
 * so a cut never falls inside a character.
 */
#include "app/terminal/TerminalContextReader.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/terminal/TerminalTextClient.h"
#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

// The last (or first) `count` characters of `text`.
std::string lastCharacters(std::string_view text, std::int64_t count) {
  // Must come before the cast below: a negative count would turn into a huge unsigned number and
  // keep the whole text.
  if (count < 1) return {};
  const std::vector<std::string_view> g = platform::graphemeClusters(text);
  const std::size_t keep = std::min(g.size(), static_cast<std::size_t>(count));
  if (keep == 0) return {};
  const std::string_view& first = g[g.size() - keep];
  // The clusters are views into `text`, so the pointer difference is a byte offset. With five
  // three-byte characters and a count of 2, `first` is g[3] and the result starts at byte 9.
  return std::string(text.substr(static_cast<std::size_t>(first.data() - text.data())));
}

std::string firstCharacters(std::string_view text, std::int64_t count) {
  if (count < 1) return {};
  const std::vector<std::string_view> g = platform::graphemeClusters(text);
  const std::size_t keep = std::min(g.size(), static_cast<std::size_t>(count));
  if (keep == 0) return {};
  const std::string_view& last = g[keep - 1];
  // The cut is the start of the last kept cluster plus its size: for three-byte characters and a
  // count of 2, 3 + 3 = 6 bytes.
  return std::string(text.substr(0, static_cast<std::size_t>(last.data() - text.data()) + last.size()));
}

const TerminalTextClient* field(TextClient* client) {
  return dynamic_cast<const TerminalTextClient*>(client);
}

}  // namespace

std::string TerminalContextReader::precedingContext(TextClient* client, std::int64_t maxChars) {
  const TerminalTextClient* f = field(client);
  return f ? lastCharacters(f->textBeforeCaret(), maxChars) : std::string();
}

std::string TerminalContextReader::followingContext(TextClient* client, std::int64_t maxChars) {
  const TerminalTextClient* f = field(client);
  return f ? firstCharacters(f->textAfterCaret(), maxChars) : std::string();
}

ContextSnapshot TerminalContextReader::captureSnapshot(TextClient* client) {
  auto* terminalField = dynamic_cast<TerminalTextClient*>(client);
  // A client of another type still contributes its bundle identifier, but no preceding text and no
  // signature; a null client contributes none of the three.
  return ContextSnapshot(precedingContext(client, snapshotChars), {},
                         client ? client->bundleIdentifier() : std::nullopt,
                         terminalField ? std::optional<FieldSignature>(terminalField->signature()) : std::nullopt,
                         ContextSourceTier::imkTextInput, CaptureSuppressionReason::none);
}

}  // namespace brevanto::terminal
