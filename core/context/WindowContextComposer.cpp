/*
 * Turns a list of text chunks into one string that fits a budget counted in grapheme clusters. A
 * first pass cleans, filters and shortens the chunks in list order; a second picks from the
 * survivors backwards until the budget runs out. The picks are then written out in reverse, which
 * restores list order. Nothing is kept between calls.
 */
#include "core/context/WindowContextComposer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace brevanto::WindowContextComposer {

namespace {

using Clusters = std::vector<std::string_view>;

// The scalar at `at` and its length in bytes; an ill-formed sequence is
// U+FFFD (never whitespace).
std::pair<char32_t, std::size_t> scalarAt(std::string_view text, std::size_t at) {
  const platform::Utf8Step step = platform::decodeUtf8At(text, at);
  return {step.scalar, step.length};
}

bool startsWithWhitespace(std::string_view character) {
  // Only the first scalar decides, so a CR LF pair held in one cluster is whitespace as a whole.
  return !character.empty() && platform::isWhitespace(scalarAt(character, 0).first);
}

// Line breaks are not horizontal whitespace: LF, VT, FF, CR, NEL, LS, PS.
bool isHorizontalWhitespace(char32_t scalar) {
  switch (scalar) {
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u2028':
    case U'\u2029':
      return false;
    default:
      return platform::isWhitespace(scalar);
  }
}

// The text with whitespace and newline scalars removed at both ends.
std::string_view trimmed(std::string_view text) {
  // These starting values leave `first` past `last` when the text is empty or all whitespace,
  // which yields an empty view.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [scalar, length] = scalarAt(text, at);
    if (!platform::isWhitespace(scalar)) {
      first = std::min(first, at);
      last = at + length;
    }
    at += length;
  }
  if (first >= last) return {};
  return text.substr(first, last - first);
}

// Whitespace runs collapsed to single spaces, nothing at either end.
std::string collapsedWhitespace(const Clusters& clusters) {
  std::string out;
  bool pendingSpace = false;
  for (std::string_view character : clusters) {
    if (startsWithWhitespace(character)) {
      // A space is only noted here and written ahead of the next visible character, so leading and
      // trailing runs vanish: " a \n b " gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += character;
  }
  return out;
}

// The last `count` characters of `clusters`.
std::string lastCharacters(const Clusters& clusters, std::size_t count) {
  std::string out;
  for (std::size_t i = clusters.size() - std::min(count, clusters.size()); i < clusters.size();
       ++i) {
    out += clusters[i];
  }
  return out;
}

}  // namespace

std::string compose(std::span<const std::string> chunks, std::int64_t budget) {
  if (budget < 1) return {};
  struct Kept {
    std::string text;
    std::int64_t characters;
  };
  std::vector<Kept> kept;
  for (const std::string& chunk : chunks) {
    const Clusters raw = platform::graphemeClusters(trimmed(chunk));
    if (static_cast<std::int64_t>(raw.size()) < minCharsPerChunk) continue;
    std::string normalised = collapsedWhitespace(raw);
    if (!isProse(normalised)) continue;
    const Clusters clusters = platform::graphemeClusters(normalised);
    auto characters = static_cast<std::int64_t>(clusters.size());
    if (characters > maxCharsPerChunk) {
      // The tail is built as a new string before it replaces the text `clusters` was split from;
      // those views must not be used afterwards.
      normalised = lastCharacters(clusters, static_cast<std::size_t>(maxCharsPerChunk));
      characters = maxCharsPerChunk;
    }
    // Compared after shortening, and only with the previous kept chunk: A, A, B, A leaves A, B, A.
    if (!kept.empty() && kept.back().text == normalised) continue;
    kept.push_back({std::move(normalised), characters});
  }
  if (kept.empty()) return {};

  // The text nearest the end of the list (nearest the focused field) first.
  std::vector<std::string> selected;  // last kept first
  std::int64_t remaining = budget;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const std::int64_t separator = selected.empty() ? 0 : 1;
    const std::int64_t cost = it->characters + separator;
    if (cost <= remaining) {
      selected.push_back(it->text);
      remaining -= cost;
      continue;
    }
    // With budget 11 and lengths 7 then 6, the last chunk leaves 5; one goes to the separator and
    // the earlier chunk keeps its final 4 characters. With budget 10 the room is 3, so it is
    // dropped.
    const std::int64_t room = remaining - separator;
    if (room >= 4) {
      selected.push_back(
          lastCharacters(platform::graphemeClusters(it->text), static_cast<std::size_t>(room)));
    }
    // Stopping here keeps the selection contiguous, even if a shorter, earlier chunk would still
    // fit.
    break;
  }
  std::string out;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (it != selected.rbegin()) out += ' ';
    out += *it;
  }
  return out;
}

bool isProse(std::string_view text) {
  std::int64_t counted = 0;
  std::int64_t symbols = 0;
  for (char32_t scalar : platform::unicodeScalars(text)) {
    if (isHorizontalWhitespace(scalar)) continue;
    ++counted;
    if (std::find(symbolScalars.begin(), symbolScalars.end(), scalar) != symbolScalars.end()) {
      ++symbols;
    }
  }
  // This also covers a count of zero, which would otherwise divide zero by zero.
  if (counted < minCharsForSymbolShare) return true;
  // Two symbols among 20 scalars give 0.1 and pass; three give 0.15 and fail.
  return static_cast<double>(symbols) / static_cast<double>(counted) <= maxSymbolShare;
}

}  // namespace brevanto::WindowContextComposer
