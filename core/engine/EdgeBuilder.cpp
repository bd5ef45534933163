/*
 * Builds the lattice edges of a clause, and those of single spans, from its keys. Words are
 * visited as EdgeViews, scored by SpanScorer or forEachEnglish, and copied into a SpanEdge only
 * when kept. The views borrow text from the PostingList, the overlay and the keys, so each must be
 * materialized before its PostingList is refilled or destroyed. buildEdges walks start offsets
 * from left to right, because it reads the lists of earlier offsets to decide what to add next.
 */
#include "core/engine/EdgeBuilder.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineInternals.h"
#include "core/engine/ScoreTerms.h"
#include "core/scheme/Characters.h"
#include "platform/Text.h"

namespace brevanto {
namespace EdgeBuilder {
namespace {

// The scalar at the front of `text` when it is well formed. Nothing
// otherwise; callers then take the slow path.
std::optional<char32_t> wellFormedFront(std::string_view text, std::size_t* length) noexcept {
  if (text.empty()) return std::nullopt;
  const platform::Utf8Step step = platform::decodeUtf8At(text, 0);
  // `length` is written only on success, so callers read it after testing the result.
  if (!step.valid) return std::nullopt;
  *length = step.length;
  return step.scalar;
}

}  // namespace

// Copies both texts, so the edge outlives the postings and keys the view pointed into; the rank is
// not carried over.
SpanEdge EdgeView::materialize() const {
  return SpanEdge{start, end, std::string(word), std::string(code), logFreq, logProb, source};
}

void sortViews(std::vector<EdgeView>& views) {
  std::stable_sort(views.begin(), views.end(),
                   [](const EdgeView& a, const EdgeView& b) { return precedes(a, b); });
}

bool isOneCharacter(std::string_view text) {
  // A single scalar is always one grapheme cluster.
  std::size_t length = 0;
  // Several scalars can still form one character, such as a letter with a combining mark, so
  // anything longer goes to the segmenter.
  if (wellFormedFront(text, &length) && length == text.size()) return true;
  return characters::isSingle(text);
}

std::optional<char32_t> firstScalar(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::size_t length = 0;
  if (const auto scalar = wellFormedFront(word, &length)) return scalar;
  // Reached only when the first sequence is ill-formed. Four bytes are enough, as no UTF-8
  // sequence is longer.
  const std::vector<char32_t> scalars =
      platform::unicodeScalars(word.substr(0, std::min<std::size_t>(word.size(), 4)));
  return scalars.front();
}

double SpanScorer::recency(std::string_view word, double s) const {
  // The constructor sets lambda to 0 for an empty cache, so this return also comes before the
  // division by the cache mass.
  if (!(lambda_ > 0.0)) return 0.0;
  const std::optional<char32_t> scalar = firstScalar(word);
  if (!scalar || !context_.mayCache(*scalar)) return 0.0;
  const auto it = context_.cache().find(word);
  if (it == context_.cache().end()) return 0.0;
  // Added to s, this gives ln(e^s + cache × λ ÷ mass), a mix of both probabilities. With s = -2, a
  // count of 1, λ = 0.1 and mass 1 it is ln(1 + 0.739) = 0.553, which lifts the score to -1.447.
  return std::log(1.0 + std::exp(-s) * it->second * lambda_ / context_.cacheMass());
}

}  // namespace EdgeBuilder

using EdgeBuilder::EdgeView;

// Exactly one byte is written per key, even for a key of several bytes, so byte offsets and key
// offsets are interchangeable in the English lookups.
std::vector<std::uint8_t> ConversionEngine::asciiBytes(Keys keys) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(keys.size());
  for (const std::string_view key : keys) {
    if (key.size() == 1 && static_cast<unsigned char>(key[0]) < 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(key[0]));
    } else if (key == "\r\n") {
      bytes.push_back(10);
    } else {
      bytes.push_back(0);  // spells nothing: no English word or syllable holds it
    }
  }
  return bytes;
}

bool ConversionEngine::englishEdgesOn(const UserBoostOverlay& overlay) const noexcept {
  // A prior of minus infinity turns English off altogether; otherwise taught words alone are
  // enough, even with an empty word list.
  return config_->englishLogPrior != -std::numeric_limits<double>::infinity() &&
         (english_.count() >= 1 || !overlay.english().empty());
}

SpanEdge ConversionEngine::placeholderEdge(std::int64_t start, std::string_view key) const {
  const ScoreTerms::Placeholder stand =
      ScoreTerms::placeholder(key, decoder_, lexicon_->logTotalCount(), *config_);
  return SpanEdge{start,           start + 2,     std::string(stand.word), std::string(key),
                  stand.logFreq,   stand.logProb, CandidateSource::fallback};
}

std::vector<SpanEdge> EngineInternals::spanEdges(const ConversionEngine& engine,
                                                 std::int64_t start, std::int64_t end,
                                                 std::string_view key,
                                                 const UserBoostOverlay& overlay) {
  const EdgeBuilder::SpanScorer scorer(engine.lexicon(), engine.config(),
                                       engine.conversionContext());
  PostingList hold;
  std::vector<SpanEdge> edges;
  scorer.forEach(start, end, key, overlay, hold,
                 [&edges](const EdgeView& view) { edges.push_back(view.materialize()); });
  return edges;
}

std::vector<SpanEdge> EngineInternals::topSpanEdges(const ConversionEngine& engine,
                                                    std::int64_t start, std::int64_t end,
                                                    std::string_view key,
                                                    const UserBoostOverlay& overlay,
                                                    std::int64_t limit) {
  const EdgeBuilder::SpanScorer scorer(engine.lexicon(), engine.config(),
                                       engine.conversionContext());
  // The kept views point into `hold`, so it has to live until the copying loop below is done.
  PostingList hold;
  EdgeBuilder::TopViews top(limit);
  scorer.forEach(start, end, key, overlay, hold, [&top](const EdgeView& view) { top.offer(view); });
  std::vector<SpanEdge> edges;
  edges.reserve(top.views().size());
  for (const EdgeView& view : top.views()) edges.push_back(view.materialize());
  return edges;
}

std::vector<SpanEdge> ConversionEngine::englishEdges(std::int64_t start,
                                                     std::span<const std::uint8_t> bytes,
                                                     const UserBoostOverlay& overlay) const {
  std::vector<SpanEdge> edges;
  // A negative start would wrap to a huge offset once cast to an unsigned type. A start past the
  // end needs no check, since no length then fits.
  if (start < 0) return edges;
  EdgeBuilder::forEachEnglish(
      start, bytes, english_, overlay, *config_,
      [&edges](const EdgeView& view) { edges.push_back(view.materialize()); });
  return edges;
}

EdgesByEnd ConversionEngine::buildEdges(Keys keys, const UserBoostOverlay& overlay,
                                        std::int64_t spanCap) const {
  const auto n = static_cast<std::int64_t>(keys.size());
  // Indexed by end offset, 0 to n; list 0 stays empty because every edge covers at least one key.
  EdgesByEnd edgesByEnd(static_cast<std::size_t>(n) + 1);
  if (n == 0) return edgesByEnd;
  const LatticeConfig& config = *config_;
  const std::vector<std::uint8_t> bytes = asciiBytes(keys);
  const double floor = config.floorLogFreq;
  const double total = lexicon_->logTotalCount();
  const bool withEnglish = englishEdgesOn(overlay);
  const EdgeBuilder::SpanScorer scorer(*lexicon_, config, *context_);
  EdgeBuilder::TopViews top(spanCap);
  PostingList hold;
  const EdgeBuilder::KeyText keyText(keys);

  // Every span ending at e may hold up to spanCap words; reserving that once
  // keeps the lists from growing edge by edge.
  const std::int64_t perSpan = std::clamp<std::int64_t>(spanCap, 1, 16);
  // For e = 5, a cap of 6 and at least two syllables allowed, this reserves 2 × 6 + 2 = 14 places.
  // It is only a hint, and a list may still grow.
  for (std::int64_t e = 1; e <= n; ++e) {
    const std::int64_t spans = std::min(e / 2, config.maxSpanSyllables);
    edgesByEnd[static_cast<std::size_t>(e)].reserve(
        static_cast<std::size_t>(std::max<std::int64_t>(spans, 1) * perSpan + 2));
  }

  const auto isEnglish = [](const SpanEdge& edge) {
    return edge.source == CandidateSource::englishWord;
  };
  // Edges run forward, so once g is reached, every edge ending there from an earlier start is
  // already in its list.
  for (std::int64_t g = 0; g < n; ++g) {
    if (g > 0 && edgesByEnd[static_cast<std::size_t>(g)].empty()) continue;  // unreachable
    // With n = 7 and g = 2, five keys remain, so at most two syllables fit, ending at 4 and 6.
    const std::int64_t maxJ = std::min((n - g) / 2, config.maxSpanSyllables);
    for (std::int64_t j = 1; j <= maxJ; ++j) {
      const std::int64_t end = g + 2 * j;
      const std::string_view key = keyText.text(g, end);
      // Drops the previous span's views before `forEach` replaces the postings they point into.
      top.clear();
      scorer.forEach(g, end, key, overlay, hold, [&top](const EdgeView& view) { top.offer(view); });
      auto& list = edgesByEnd[static_cast<std::size_t>(end)];
      // A span without words gets a placeholder only at one syllable. That keeps a two-key step
      // available from g, and longer gaps are crossed by chaining such steps.
      if (!top.views().empty()) {
        for (const EdgeView& view : top.views()) list.push_back(view.materialize());
      } else if (j == 1) {
        list.push_back(placeholderEdge(g, key));
      }
    }
    if (!withEnglish) continue;
    EdgeBuilder::forEachEnglish(g, bytes, english_, overlay, config, [&](const EdgeView& view) {
      // For "begin" with g = 3, "in" is dropped if "begin" ends at 5 and "beg" ends at 3, both
      // from offset 0. Those edges start before g, so they are already listed. The `return` leaves
      // only this visit, and longer words from g are still offered.
      if (view.length() == 2 && g + 2 <= n) {
        // A two-letter word that would only cut a longer English word in two.
        const auto& atEnd = edgesByEnd[static_cast<std::size_t>(g + 2)];
        const auto& atStart = edgesByEnd[static_cast<std::size_t>(g)];
        for (const SpanEdge& u : atEnd) {
          if (!isEnglish(u) || u.end - u.start < 3) continue;
          for (const SpanEdge& v : atStart) {
            if (isEnglish(v) && v.start == u.start) return;
          }
        }
      }
      edgesByEnd[static_cast<std::size_t>(view.end)].push_back(view.materialize());
    });
  }

  const std::string_view last = keys[static_cast<std::size_t>(n - 1)];
  // Added whatever else ends at n, so an odd last key can be covered: with five keys, two-key
  // steps reach 4 and this edge takes 4 to 5. It scores at the floor frequency.
  edgesByEnd[static_cast<std::size_t>(n)].push_back(
      SpanEdge{n - 1, n, std::string(last), std::string(last), floor, floor - total,
               CandidateSource::fallback});
  return edgesByEnd;
}

std::optional<SpanEdge> EngineInternals::bestSingleCharEdge(const ConversionEngine& engine,
                                                            std::string_view code,
                                                            const UserBoostOverlay& overlay,
                                                            double logN) {
  // Boosts can reorder the postings and add words, so every word of the code is scored here. This
  // branch uses the lexicon's own total, not `logN`.
  if (overlay.spanBoostsFor(code) != nullptr) {
    const EdgeBuilder::SpanScorer scorer(engine.lexicon(), engine.config(),
                                         engine.conversionContext());
    PostingList hold;
    std::optional<EdgeView> best;
    scorer.forEach(0, 2, code, overlay, hold, [&best](const EdgeView& view) {
      if (!EdgeBuilder::isOneCharacter(view.word)) return;
      // Only a strictly better view replaces the best, so the first one visited wins a tie.
      if (!best || EdgeBuilder::precedes(view, *best)) best = view;
    });
    if (!best) return std::nullopt;
    return best->materialize();
  }
  // Without boosts, the first one-character posting in stored order is taken without ranking, and
  // its score leaves out the recency term.
  const PostingList postings = engine.lexicon().postings(code);
  for (const LexiconPosting& posting : postings) {
    if (!EdgeBuilder::isOneCharacter(posting.word)) continue;
    const double f = static_cast<double>(posting.logFreq);
    return SpanEdge{0, 2, posting.word, std::string(code), f, f - logN, CandidateSource::base};
  }
  return std::nullopt;
}

}  // namespace brevanto
