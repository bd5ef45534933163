#include <string>
#include <utility>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EdgeBuilder.h"
#include "core/engine/EngineInternals.h"
#include "core/engine/Lattice.h"
#include "core/engine/ScoreTerms.h"
#include "core/scheme/Characters.h"

namespace brevanto {

using EdgeBuilder::EdgeView;

namespace {

constexpr std::size_t kPageSize = 6;

Candidate candidateOf(std::int64_t id, const EdgeView& view) {
  const std::int64_t keyCount = view.length();
  const std::int64_t syllableCount = view.source == CandidateSource::englishWord ? 0 : keyCount / 2;
  return Candidate(id, std::string(view.word), std::string(view.code), syllableCount, keyCount,
                   view.rank, view.source);
}

}  // namespace

std::vector<Candidate> ConversionEngine::candidates(std::int64_t at, std::string_view keys,
                                                    const UserBoostOverlay& overlay) const {
  const std::vector<std::string_view> chars = characters::split(keys);
  return candidates(at, chars, overlay);
}

std::vector<Candidate> ConversionEngine::candidates(std::int64_t at, Keys keys,
                                                    const UserBoostOverlay& overlay) const {
  const auto n = static_cast<std::int64_t>(keys.size());
  if (at < 0 || at >= n) return {};
  const LatticeConfig& config = *config_;
  const std::vector<std::uint8_t> bytes = asciiBytes(keys);
  const EdgeBuilder::KeyText text(keys);
  const EdgeBuilder::SpanScorer scorer(*lexicon_, config, *context_);

  // Views into the postings (held below), the overlay, the English list, the
  // decoder's tables and the keys; nothing is copied until the list is made.
  std::vector<EdgeView> views;
  const std::int64_t spans = std::min(config.maxCandidateSyllables, (n - at) / 2);
  std::vector<PostingList> held(static_cast<std::size_t>(std::max<std::int64_t>(spans, 0)));
  for (std::int64_t d = 1; d <= spans; ++d) {
    // Sorting each span before appending would change nothing: the final
    // sort is stable and only edges of one span can tie in all four keys.
    scorer.forEach(at, at + 2 * d, text.text(at, at + 2 * d), overlay,
                   held[static_cast<std::size_t>(d - 1)],
                   [&views](const EdgeView& view) { views.push_back(view); });
  }
  if (englishEdgesOn(overlay)) {
    EdgeBuilder::forEachEnglish(at, bytes, english_, overlay, config,
                                [&views](const EdgeView& view) { views.push_back(view); });
  }
  if (at + 2 <= n) {
    bool covered = false;
    for (const EdgeView& view : views) {
      if (view.end == at + 2 && view.source != CandidateSource::englishWord) {
        covered = true;
        break;
      }
    }
    if (!covered) {
      const std::string_view key = text.text(at, at + 2);
      const ScoreTerms::Placeholder stand =
          ScoreTerms::placeholder(key, decoder_, lexicon_->logTotalCount(), config);
      EdgeView placeholder;
      placeholder.start = at;
      placeholder.end = at + 2;
      placeholder.word = stand.word;
      placeholder.code = key;
      placeholder.logFreq = stand.logFreq;
      placeholder.logProb = stand.logProb;
      placeholder.source = CandidateSource::fallback;
      placeholder.rank = ScoreTerms::rank(at, at + 2, placeholder.logProb, config);
      views.push_back(placeholder);
    }
  }
  EdgeBuilder::sortViews(views);

  std::vector<Candidate> out;
  out.reserve(views.size());
  for (const EdgeView& view : views)
    out.push_back(candidateOf(static_cast<std::int64_t>(out.size()), view));
  return out;
}

std::vector<Candidate> ConversionEngine::offeringEnglishOnTheFirstPage(
    std::vector<Candidate> candidates) {
  if (candidates.size() <= kPageSize) return candidates;
  std::size_t found = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].source == CandidateSource::englishWord && candidates[i].keyCount == 2) {
      found = i;
      break;
    }
  }
  if (found == candidates.size() || found < kPageSize) return candidates;
  Candidate moved = std::move(candidates[found]);
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(found));
  candidates.insert(candidates.begin() + static_cast<std::ptrdiff_t>(kPageSize - 1),
                    std::move(moved));
  for (std::size_t i = 0; i < candidates.size(); ++i)
    candidates[i].id = static_cast<std::int64_t>(i);
  return candidates;
}

std::optional<Candidate> ConversionEngine::tailCandidate(std::string_view forKey,
                                                         const UserBoostOverlay& overlay) const {
  if (!config_->tailCandidateEnabled) return std::nullopt;
  const auto& byLead = scheme().codesByLeadKey();
  if (byLead.empty()) return std::nullopt;
  const auto codes = byLead.find(forKey);
  if (codes == byLead.end()) return std::nullopt;
  std::optional<SpanEdge> best;
  for (const std::string& code : codes->second) {
    std::optional<SpanEdge> edge =
        EngineInternals::bestSingleCharEdge(*this, code, overlay, lexicon_->logTotalCount());
    if (edge && (!best || Lattice::precedes(*edge, *best, *config_))) best = std::move(edge);
  }
  if (!best) return std::nullopt;
  return Candidate(0, best->word, std::string(forKey), 0, 1, Lattice::rankValue(*best, *config_),
                   best->source);
}

}  // namespace brevanto
