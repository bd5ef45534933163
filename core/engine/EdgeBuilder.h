#pragma once

// The engine's own helpers for building and ranking lattice edges without
// copying words: an edge is first seen as views into the postings, the
// overlay, the English list or the keys, and is made a SpanEdge only once it
// is kept. Internal to the conversion engine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/engine/ConversionContext.h"
#include "core/engine/EdgeOrder.h"
#include "core/engine/LatticeConfig.h"
#include "core/engine/ScoreTerms.h"
#include "core/engine/SpanEdge.h"
#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconPosting.h"
#include "core/lexicon/LexiconStore.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/scheme/SyllableSpelling.h"

namespace brevanto::EdgeBuilder {

// An edge whose texts are views; `rank` is its rank value.
struct EdgeView {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string_view word;
  std::string_view code;
  double logFreq = 0.0;
  double logProb = 0.0;
  CandidateSource source = CandidateSource::base;
  double rank = 0.0;

  std::int64_t length() const noexcept { return end - start; }
  SpanEdge materialize() const;
};

inline double rankValue(std::int64_t start, std::int64_t end, double logProb,
                        const LatticeConfig& config) noexcept {
  return ScoreTerms::rank(start, end, logProb, config);
}

// The edge order (EdgeOrder::compare) over views: true when a strictly
// precedes b, exactly as Lattice::precedes for the same edges.
inline bool precedes(const EdgeView& a, const EdgeView& b) {
  return EdgeOrder::compare(EdgeOrder::Key{a.rank, a.logFreq, a.length(), a.word},
                            EdgeOrder::Key{b.rank, b.logFreq, b.length(), b.word}) < 0;
}

// Stable sort in the edge order.
void sortViews(std::vector<EdgeView>& views);

// Whether a text is exactly one character (grapheme cluster); a single
// scalar is decided without the segmenter.
bool isOneCharacter(std::string_view text);

// The first scalar as the platform decodes it (U+FFFD for an ill-formed
// first sequence); nothing for empty text.
std::optional<char32_t> firstScalar(std::string_view word);

// A clause's keys with the text of any run of them as one view. Keys split
// from one text are used in place; keys from anywhere else are joined once.
class KeyText {
 public:
  explicit KeyText(std::span<const std::string_view> keys) {
    offsets_.reserve(keys.size() + 1);
    bool contiguous = true;
    for (std::size_t i = 1; i < keys.size() && contiguous; ++i) {
      contiguous = keys[i].data() == keys[i - 1].data() + keys[i - 1].size();
    }
    std::size_t offset = 0;
    offsets_.push_back(0);
    for (const std::string_view key : keys) {
      if (!contiguous) owned_.append(key);
      offset += key.size();
      offsets_.push_back(offset);
    }
    base_ = contiguous ? (keys.empty() ? "" : keys.front().data()) : owned_.data();
  }
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  // Keys start ..< end.
  std::string_view text(std::int64_t start, std::int64_t end) const noexcept {
    const std::size_t from = offsets_[static_cast<std::size_t>(start)];
    return std::string_view(base_ + from, offsets_[static_cast<std::size_t>(end)] - from);
  }

 private:
  std::string owned_;
  const char* base_ = "";
  std::vector<std::size_t> offsets_;
};

// Scores the lexicon and overlay words of spans under one configuration and
// context.
class SpanScorer {
 public:
  SpanScorer(const LexiconStore& lexicon, const LatticeConfig& config,
             const ConversionContext& context) noexcept
      : lexicon_(lexicon),
        config_(config),
        context_(context),
        total_(lexicon.logTotalCount()),
        lambda_(context.cache().empty() ? 0.0 : config.cacheWeight) {}

  double logTotal() const noexcept { return total_; }

  // ln(1 + e^(−s) × cache[w] × λ ÷ cacheMass) for a cached word, else 0.
  double recency(std::string_view word, double s) const;

  // Calls visit(const EdgeView&) for every lexicon and overlay word of the
  // span start ..< end typed as `key`, in the order spanEdges lists them:
  // the postings in stored order, then the boosted words that no posting
  // holds. Those come in ascending byte order (the overlay map's own order,
  // which is scalar order), so the result never depends on how the overlay
  // was built. The views stay valid while `hold` and the overlay live.
  template <typename Visit>
  void forEach(std::int64_t start, std::int64_t end, std::string_view key,
               const UserBoostOverlay& overlay, PostingList& hold, Visit&& visit) const;

 private:
  const LexiconStore& lexicon_;
  const LatticeConfig& config_;
  const ConversionContext& context_;
  double total_;
  double lambda_;
};

// Keeps the best `cap` views in the edge order by bounded insertion: a full
// list takes a view only in place of its last one, when the view comes
// strictly before it; a kept view moves up past every view it strictly
// precedes.
class TopViews {
 public:
  explicit TopViews(std::int64_t cap)
      : cap_(static_cast<std::size_t>(std::max<std::int64_t>(cap, 1))) {
    views_.reserve(std::min<std::size_t>(cap_, 64));
  }

  void offer(const EdgeView& view) {
    if (views_.size() < cap_) {
      views_.push_back(view);
    } else if (precedes(view, views_.back())) {
      views_.back() = view;
    } else {
      return;
    }
    std::size_t i = views_.size() - 1;
    while (i > 0 && precedes(views_[i], views_[i - 1])) {
      std::swap(views_[i], views_[i - 1]);
      --i;
    }
  }

  const std::vector<EdgeView>& views() const noexcept { return views_; }
  void clear() noexcept { views_.clear(); }

 private:
  std::size_t cap_;
  std::vector<EdgeView> views_;
};

// Calls visit(const EdgeView&) for every English word of the key bytes from
// `start`, shortest first. Taught words are looked up with the letters as
// typed: a span that can match is all ASCII letters, whose bytes are the
// typed text. Views stay valid while the English list, the overlay and
// `bytes` live.
template <typename Visit>
void forEachEnglish(std::int64_t start, std::span<const std::uint8_t> bytes,
                    const EnglishLexicon& english, const UserBoostOverlay& overlay,
                    const LatticeConfig& config, Visit&& visit);

// ---------------------------------------------------------------------------

template <typename Visit>
void SpanScorer::forEach(std::int64_t start, std::int64_t end, std::string_view key,
                         const UserBoostOverlay& overlay, PostingList& hold, Visit&& visit) const {
  hold = lexicon_.postings(key);
  const UserBoostOverlay::WordBoosts* boosts = overlay.spanBoostsFor(key);
  // rankValue's bonus term, once per span; a + b is b + a exactly, so the
  // ranks agree.
  const double bonus = ScoreTerms::lengthBonus(start, end, config_);
  EdgeView view;
  view.start = start;
  view.end = end;
  view.code = key;
  if (boosts == nullptr) {
    view.source = CandidateSource::base;
    for (const LexiconPosting& posting : hold) {
      const double f = static_cast<double>(posting.logFreq);
      const double s = f - total_;
      view.word = posting.word;
      view.logFreq = f;
      view.logProb = s + recency(posting.word, s);
      view.rank = bonus + view.logProb;
      visit(std::as_const(view));
    }
    return;
  }

  // Boosted span: the overlay's words in their (ascending) order, with a
  // flag for those a posting already offered.
  struct Boost {
    std::string_view word;
    float value;
    bool seen;
  };
  std::vector<Boost> table;
  table.reserve(boosts->size());
  for (const auto& [word, value] : *boosts) table.push_back({word, value, false});
  const auto find = [&table](std::string_view word) -> Boost* {
    const auto it = std::lower_bound(table.begin(), table.end(), word,
                                     [](const Boost& b, std::string_view w) { return b.word < w; });
    return it != table.end() && it->word == word ? &*it : nullptr;
  };
  for (const LexiconPosting& posting : hold) {
    Boost* boost = find(posting.word);
    const double f = static_cast<double>(posting.logFreq);
    const double s = ((boost ? static_cast<double>(boost->value) : 0.0) + f) - total_;
    if (boost) boost->seen = true;
    view.word = posting.word;
    view.logFreq = f;
    view.logProb = s + recency(posting.word, s);
    view.rank = bonus + view.logProb;
    view.source = boost ? CandidateSource::userOverlay : CandidateSource::base;
    visit(std::as_const(view));
  }
  view.source = CandidateSource::userOverlay;
  view.logFreq = 0.0;
  for (const Boost& boost : table) {
    if (boost.seen) continue;
    const double s = static_cast<double>(boost.value) - total_;
    view.word = boost.word;
    view.logProb = s + recency(boost.word, s);
    view.rank = bonus + view.logProb;
    visit(std::as_const(view));
  }
}

template <typename Visit>
void forEachEnglish(std::int64_t start, std::span<const std::uint8_t> bytes,
                    const EnglishLexicon& english, const UserBoostOverlay& overlay,
                    const LatticeConfig& config, Visit&& visit) {
  const std::int64_t available = static_cast<std::int64_t>(bytes.size()) - start;
  const std::int64_t maxLen = std::min(available, config.englishMaxLetters);
  const std::int64_t minLen = config.englishMinLetters;
  const auto& taught = overlay.english();
  const bool hasTaught = !taught.empty();
  // An edge covers at least one key.
  const std::int64_t first = std::max<std::int64_t>(hasTaught && minLen >= 3 ? 2 : minLen, 1);
  if (first > maxLen) return;

  const auto s = static_cast<std::size_t>(start);
  // Once no listed key (or taught key) begins with the letters so far, no
  // longer span can match either, so the lookups stop there.
  bool listMayMatch = english.count() > 0;
  bool taughtMayMatch = hasTaught;
  EdgeView view;
  view.start = start;
  view.source = CandidateSource::englishWord;
  view.logFreq = 0.0;
  for (std::int64_t length = first; length <= maxLen && (listMayMatch || taughtMayMatch);
       ++length) {
    const auto e = static_cast<std::size_t>(start + length);
    const std::string_view letters(reinterpret_cast<const char*>(bytes.data()) + s, e - s);
    std::optional<EnglishEdge> listed;
    if (length >= minLen && listMayMatch) {
      listed = english.edge(bytes, s, e);
      if (!listed) listMayMatch = english.hasWord(letters);
    }
    const UserBoostOverlay::EnglishBoost* boost = nullptr;
    if (taughtMayMatch) {
      const std::string_view asTyped = letters;
      const auto it = taught.lower_bound(asTyped);
      if (it != taught.end() && it->first == asTyped) {
        boost = &it->second;
      } else if (it == taught.end() || !std::string_view(it->first).starts_with(asTyped)) {
        taughtMayMatch = false;
      }
    }
    // A taught word never stands in for keys that spell whole syllables:
    // those were typed for Chinese, whatever was once learned from them.
    if (boost != nullptr && !listed && SyllableSpelling::spellsWholeSyllables(letters, SyllableSpelling::xiaohe())) {
      boost = nullptr;
    }
    if (!listed && boost == nullptr) continue;
    double score = 0.0;
    if (boost == nullptr) {
      view.word = listed->canonical;
      score = listed->logProbability;
    } else {
      view.word = boost->word;
      const double b = static_cast<double>(boost->boost);
      score = listed ? listed->logProbability + 0.5 * b
                     : (std::min(b + 3.5, 5.5) - 9.0) * EnglishLexicon::ln10;
    }
    view.end = start + length;
    view.code = letters;
    view.logProb = score + config.englishLogPrior;
    view.rank = rankValue(view.start, view.end, view.logProb, config);
    visit(std::as_const(view));
  }
}

}  // namespace brevanto::EdgeBuilder
