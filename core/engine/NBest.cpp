#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EdgeBuilder.h"
#include "core/engine/Lattice.h"
#include "core/engine/ScoreTerms.h"
#include "core/scheme/Characters.h"

namespace brevanto {

using EdgeBuilder::EdgeView;

namespace {

// The history of the clause being typed: the caret's history only when the
// clause is the composition's first, that is no separator comes before it.
// (Comparing texts would take a repeated clause after a separator for the
// first one.)
bool isFirstClause(std::string_view keys, const CharacterSet& separators) {
  const std::vector<ClauseSplit::Segment> parts = ClauseSplit::split(keys, separators);
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (!parts[i].keys.empty()) return i == 0;
  }
  return false;
}

// Higher first, NaN after every number.
bool scoresHigher(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a > b;
}

// The edge a candidate was made from, as far as its word identifier goes.
SpanEdge edgeOf(const Candidate& candidate) {
  SpanEdge edge;
  edge.end = candidate.keyCount;
  edge.word = candidate.word;
  edge.code = candidate.code;
  edge.source = candidate.source;
  return edge;
}

}  // namespace

std::vector<NBestCandidate> ConversionEngine::nbest(std::string_view keys,
                                                    const UserBoostOverlay& overlay,
                                                    std::int64_t limit,
                                                    bool continuesContext) const {
  std::vector<NBestCandidate> out;
  if (limit < 1) return out;
  const LatticeConfig& config = *config_;
  const std::string clause = ClauseSplit::lastKeyedClause(keys, config.clauseBoundary);
  const std::vector<std::string_view> k = characters::split(clause);
  if (k.empty()) return out;
  const auto n = static_cast<std::int64_t>(k.size());
  const ConversionContext::History history =
      continuesContext && isFirstClause(keys, config.clauseBoundary)
          ? context_->history()
          : ConversionContext::History::clauseStart();
  const auto wanted = static_cast<std::size_t>(limit);

  bool oneSyllable = n == 2;
  if (n == 3) {
    const std::vector<std::uint8_t> bytes = asciiBytes(k);
    oneSyllable = !english_.edge(bytes, 0, 3).has_value();
  }

  if (oneSyllable) {
    const std::vector<Candidate> words = candidates(0, std::span(k).first(2), overlay);
    struct Entry {
      const Candidate* candidate;
      double score;
      std::size_t rank;
    };
    std::vector<Entry> entries;
    entries.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      const Candidate& word = words[i];
      const std::optional<std::uint32_t> id = Lattice::wordID(edgeOf(word), association_);
      double score = word.score + Lattice::firstTerm(id, history, config, association_);
      if (n == 2 && id && word.keyCount != 1 && config.sentenceEndWeight != 0.0 &&
          association_.hasSentenceBoundaries() &&
          static_cast<std::int64_t>(*id) < association_.wordCount()) {
        score += config.sentenceEndWeight * association_.endTransition(*id);
      }
      entries.push_back({&word, score, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (scoresHigher(a.score, b.score)) return true;
      if (scoresHigher(b.score, a.score)) return false;
      return a.rank < b.rank;
    });

    // The engine's own choice goes first, even when another word scores higher.
    const EdgesByEnd edges = buildEdges(k, overlay, config.maxEdgesPerSpan);
    const std::vector<SpanEdge> best = Lattice::bestPath(n, edges, config, association_, history);
    std::optional<std::string> choice;
    for (const SpanEdge& edge : best) {
      if (edge.end - edge.start > 1) {
        choice = edge.word;
        break;
      }
    }
    std::vector<const Entry*> ordered;
    ordered.reserve(entries.size());
    if (choice) {
      for (const Entry& entry : entries) {
        if (entry.candidate->word == *choice) {
          ordered.push_back(&entry);
          break;
        }
      }
    }
    for (const Entry& entry : entries) {
      if (!choice || entry.candidate->word != *choice) ordered.push_back(&entry);
    }

    std::unordered_set<std::string_view> seen;
    for (const Entry* entry : ordered) {
      if (out.size() >= wanted) break;
      const Candidate& word = *entry->candidate;
      if (!seen.insert(word.word).second) continue;
      NBestCandidate alternative{word.word, entry->score, {}};
      if (word.source != CandidateSource::englishWord) {
        alternative.spans.push_back(WordSpan{word.word, word.code, KeyRange(0, word.keyCount)});
      }
      out.push_back(std::move(alternative));
    }
    return out;
  }

  EdgesByEnd edges = buildEdges(k, overlay, config.maxEdgesPerSpan);
  const std::vector<Lattice::ScoredPath> best =
      Lattice::kBestPaths(n, edges, config, association_, 1, history);
  if (config.nbestMaxEdgesPerSpan != config.maxEdgesPerSpan) {
    edges = buildEdges(k, overlay, config.nbestMaxEdgesPerSpan);
  }
  const std::vector<Lattice::ScoredPath> paths =
      Lattice::kBestPaths(n, edges, config, association_, limit, history);
  const auto spansOne = [](const SpanEdge& edge) { return edge.end - edge.start == 1; };
  const bool endsOdd =
      !best.empty() && !best.front().path.empty() && spansOne(best.front().path.back());

  std::set<std::string, std::less<>> kept;
  const auto consider = [&](const Lattice::ScoredPath& scored) {
    if (scored.path.empty() || spansOne(scored.path.back()) != endsOdd) return;
    std::vector<SpanEdge> words;
    words.reserve(scored.path.size());
    for (const SpanEdge& edge : scored.path) {
      if (!spansOne(edge)) words.push_back(edge);
    }
    if (words.empty() || kept.contains(scored.text)) return;
    kept.insert(scored.text);
    out.push_back(NBestCandidate{scored.text, scored.score, spans(words)});
  };
  for (const Lattice::ScoredPath& scored : best) {
    if (out.size() >= wanted) break;
    consider(scored);
  }
  for (const Lattice::ScoredPath& scored : paths) {
    if (out.size() >= wanted) break;
    consider(scored);
  }
  return out;
}

std::optional<double> ConversionEngine::pathScore(std::string_view text, std::string_view codes,
                                                  const UserBoostOverlay& overlay,
                                                  bool continuesContext) const {
  const std::vector<std::string_view> t = characters::split(text);
  const std::vector<std::string_view> c = characters::split(codes);
  const auto m = static_cast<std::int64_t>(t.size());
  if (m == 0 || static_cast<std::int64_t>(c.size()) != 2 * m) return std::nullopt;
  const LatticeConfig& config = *config_;
  const ConversionContext::History history =
      continuesContext ? context_->history() : ConversionContext::History::clauseStart();
  const EdgeBuilder::KeyText words(t);
  const EdgeBuilder::KeyText keys(c);
  const EdgeBuilder::SpanScorer scorer(*lexicon_, config, *context_);

  // Per end position, the best score of each last word (at most one word per
  // start, so a short list in the order the starts were met).
  struct Entry {
    std::string_view word;
    double score;
    std::optional<std::uint32_t> id;
  };
  std::vector<std::vector<Entry>> best(static_cast<std::size_t>(m) + 1);
  PostingList hold;
  for (std::int64_t e = 1; e <= m; ++e) {
    for (std::int64_t s = std::max<std::int64_t>(0, e - config.maxSpanSyllables); s <= e - 1; ++s) {
      const auto& from = best[static_cast<std::size_t>(s)];
      if (s > 0 && from.empty()) continue;
      const std::string_view w = words.text(s, e);
      std::optional<EdgeView> found;
      scorer.forEach(2 * s, 2 * e, keys.text(2 * s, 2 * e), overlay, hold,
                     [&](const EdgeView& view) {
                       if (view.word == w && (!found || EdgeBuilder::precedes(view, *found)))
                         found = view;
                     });
      if (!found) continue;
      const double local = found->rank;
      const std::optional<std::uint32_t> id = Lattice::wordID(found->materialize(), association_);
      double score = 0.0;
      if (s == 0) {
        score = local + Lattice::firstTerm(id, history, config, association_);
      } else {
        bool any = false;
        for (const Entry& entry : from) {
          const double candidate =
              entry.score + local + ScoreTerms::step(entry.id, id, config, association_);
          if (!any || scoresHigher(candidate, score)) score = candidate;
          any = true;
        }
      }
      if (e == m) score += ScoreTerms::end(2 * (e - s), id, config, association_);
      auto& at = best[static_cast<std::size_t>(e)];
      const auto held =
          std::find_if(at.begin(), at.end(), [w](const Entry& entry) { return entry.word == w; });
      if (held == at.end()) {
        at.push_back({w, score, id});
      } else if (scoresHigher(score, held->score)) {
        *held = {w, score, id};
      }
    }
  }
  const auto& last = best[static_cast<std::size_t>(m)];
  if (last.empty()) return std::nullopt;
  double top = last.front().score;
  for (const Entry& entry : last) {
    if (scoresHigher(entry.score, top)) top = entry.score;
  }
  return top;
}

std::vector<std::string> ConversionEngine::singleCharacterReadings(
    std::string_view code, const UserBoostOverlay& overlay) const {
  std::vector<std::string> out;
  if (characters::count(code) != 2) return out;
  const EdgeBuilder::SpanScorer scorer(*lexicon_, *config_, *context_);
  PostingList hold;
  std::vector<EdgeView> views;
  scorer.forEach(0, 2, code, overlay, hold, [&views](const EdgeView& view) {
    if (EdgeBuilder::isOneCharacter(view.word)) views.push_back(view);
  });
  EdgeBuilder::sortViews(views);
  out.reserve(views.size());
  for (const EdgeView& view : views) out.emplace_back(view.word);
  return out;
}

}  // namespace brevanto
