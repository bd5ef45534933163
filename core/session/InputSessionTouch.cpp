// Touch-keyboard corrections: what the sentence would become had the last
// few letters been typed differently, and committing that sentence while it
// is still current.

#include <algorithm>

#include "core/session/InputSession.h"
#include "platform/Text.h"

namespace brevanto {

std::optional<std::string> InputSession::trailingChineseKeys() const {
  if (parts_.empty() || !parts_.back().isChinese()) return std::nullopt;
  return parts_.back().text();
}

std::optional<std::string> InputSession::trailingChineseLetters() const {
  std::optional<std::string> keys = trailingChineseKeys();
  if (!keys) return std::nullopt;
  const auto letter = [](char c) { return platform::isAsciiLower(static_cast<unsigned char>(c)); };
  const auto start = std::find_if_not(keys->rbegin(), keys->rend(), letter).base();
  return std::string(start, keys->end());
}

std::optional<InputSession::TouchCorrectionSuggestion> InputSession::touchCorrection(
    std::string_view literalSuffix, std::string_view replacement) const {
  if (literalSuffix.empty() || literalSuffix == replacement) return std::nullopt;
  if (platform::graphemeClusters(literalSuffix).size() !=
      platform::graphemeClusters(replacement).size()) {
    return std::nullopt;
  }
  if (!std::ranges::all_of(replacement, [](char c) {
        return platform::isAsciiLower(static_cast<unsigned char>(c));
      })) {
    return std::nullopt;
  }

  // The letters run is ASCII, so a suffix of it is counted in bytes. The
  // replaced letters must start a syllable: two keys each.
  const std::optional<std::string> letters = trailingChineseLetters();
  if (!letters || !letters->ends_with(literalSuffix)) return std::nullopt;
  if ((letters->size() - literalSuffix.size()) % 2 != 0) return std::nullopt;
  if (!lastResult_) return std::nullopt;
  const EngineResult& r = *lastResult_;

  const std::string& keys = parts_.back().text();
  std::vector<CompositionSegment> segments = engineSegments();
  segments.back() = CompositionSegment::keys(keys.substr(0, keys.size() - literalSuffix.size()) +
                                             std::string(replacement));
  const EngineResult preview = deps_.engine->recompute(segments, deps_.overlayProvider());

  // The model's texts of settled clauses carry over; the clause being typed
  // is the one the replacement changes.
  const auto settled = static_cast<std::int64_t>(r.clauses.size()) - 1;
  std::map<std::int64_t, std::string> overrides;
  for (const auto& [index, text] : clauseCorrections_) {
    if (index < settled) overrides.emplace(index, text);
  }
  std::string text = preview.stitched(std::nullopt, overrides);
  if (preview.tailCandidate) text += preview.tailCandidate->word;
  if (text.empty() || text == recommendedText(r)) return std::nullopt;

  return TouchCorrectionSuggestion{std::move(text), sessionID_, editRevision_,
                                   std::string(literalSuffix)};
}

bool InputSession::selectTouchCorrection(const TouchCorrectionSuggestion& suggestion) {
  // The revision moves on every conversion, commit, pick and detach, so an
  // equal one means the composition is the one the suggestion was made for.
  if (suggestion.owner != sessionID_ || suggestion.revision != editRevision_) return false;
  const std::optional<std::string> letters = trailingChineseLetters();
  if (!letters || !letters->ends_with(suggestion.literalSuffix)) return false;
  commitFull(suggestion.text, {});
  return true;
}

}  // namespace brevanto
