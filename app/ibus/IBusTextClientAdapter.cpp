/*
 * Passes a session's commits and preedit to an IBus input context and reads caret and surrounding
 * text back. Each call locks the weak context first and falls back to an empty result when it is
 * gone. Positions sent to IBus and offsets into the surrounding text count Unicode scalars, while
 * the session's preedit cursor counts grapheme clusters, so selection() converts between them.
 */
#include "app/ibus/IBusTextClientAdapter.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/Text.h"

namespace brevanto {
namespace {

// Characters [from, to) of `text`, counted in Unicode scalars.
std::string scalarRange(std::string_view text, std::int64_t from, std::int64_t to) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(text);
  const auto count = static_cast<std::int64_t>(scalars.size());
  // Out-of-range bounds shrink to the text, and an end before the start gives an empty string.
  from = std::clamp<std::int64_t>(from, 0, count);
  to = std::clamp<std::int64_t>(to, from, count);
  std::string out;
  for (std::int64_t i = from; i < to; ++i) platform::appendUtf8(out, scalars[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace

std::int64_t IBusTextClientAdapter::addressToken(IBusClientContext& context) {
  // Main thread only, like every caller.
  static std::map<std::string, std::int64_t> tokens;
  // Starts at 1, so the 0 the constructor uses for a null context is never an issued token. Paths
  // A, B, A get 1, 2, 1.
  static std::int64_t next = 1;
  const auto [it, inserted] = tokens.try_emplace(context.objectPath(), next);
  if (inserted) ++next;
  return it->second;
}

IBusTextClientAdapter::IBusTextClientAdapter(const std::shared_ptr<IBusClientContext>& context)
    : context_(context),
      addressToken_(context ? addressToken(*context) : 0),
      bundleIdentifier_(context ? context->clientName() : std::nullopt) {}

void IBusTextClientAdapter::commit(std::string_view text) {
  if (text.empty()) return;
  if (const auto context = context_.lock()) context->commitText(text);
}

void IBusTextClientAdapter::setPreedit(std::string_view text, std::int64_t cursor) {
  const auto context = context_.lock();
  if (!context) return;
  const auto length = static_cast<std::int64_t>(platform::unicodeScalarCount(text));
  context->updatePreeditText(text, {0, length}, selection(cursor, text), true);
}

void IBusTextClientAdapter::clearPreedit() {
  if (const auto context = context_.lock()) context->updatePreeditText({}, {0, 0}, 0, false);
}

Rect IBusTextClientAdapter::caretRectInScreen() {
  const auto context = context_.lock();
  return context ? context->cursorLocation() : Rect::zero();
}

// Finds the byte end of the last cluster before the cursor and counts the scalars up to it. For e,
// a combining accent and x, cursor 1 gives 2, and cursor 9 is clamped to 2 clusters and gives 3.
std::int64_t IBusTextClientAdapter::selection(std::int64_t cursor, std::string_view text) {
  const std::vector<std::string_view> characters = platform::graphemeClusters(text);
  const std::int64_t c =
      std::max<std::int64_t>(std::min<std::int64_t>(cursor, static_cast<std::int64_t>(characters.size())), 0);
  if (c == 0) return 0;
  const std::string_view last = characters[static_cast<std::size_t>(c - 1)];
  const std::size_t end = static_cast<std::size_t>(last.data() - text.data()) + last.size();
  return static_cast<std::int64_t>(platform::unicodeScalarCount(text.substr(0, end)));
}

std::string IBusTextClientAdapter::readPrecedingText(std::int64_t maxChars) {
  const auto context = context_.lock();
  if (!context || maxChars <= 0) return {};
  const std::optional<IBusClientContext::SurroundingText> around = context->surroundingText();
  if (!around) return {};
  // The selection may run either way, so its start is the smaller offset. In "hello world" with
  // cursor 8, anchor 5 and maxChars 3, this reads [2, 5), "llo".
  const std::int64_t anchor = std::min(around->cursor, around->anchor);
  if (anchor <= 0) return {};
  return scalarRange(around->text, std::max<std::int64_t>(anchor - maxChars, 0), anchor);
}

std::string IBusTextClientAdapter::readFollowingText(std::int64_t maxChars) {
  const auto context = context_.lock();
  if (!context || maxChars < 1) return {};
  const std::optional<IBusClientContext::SurroundingText> around = context->surroundingText();
  if (!around) return {};
  const std::int64_t start = std::max<std::int64_t>(std::max(around->cursor, around->anchor), 0);
  const auto total = static_cast<std::int64_t>(platform::unicodeScalarCount(around->text));
  if (start >= total) return {};
  // Taking the minimum before adding keeps a huge maxChars from overflowing the sum. With start 8
  // of 11 and maxChars 10, it reads [8, 11).
  return scalarRange(around->text, start, start + std::min(total - start, maxChars));
}

}  // namespace brevanto
