/*
 * Converts key and literal segments into one EngineResult. convert splits each key segment into
 * clauses, and computeClause builds the edges of a clause, finds the best path through them and
 * derives text, syllables, spans and key display from that path. convert then moves the spans to
 * offsets within the whole composition and joins the clause texts and displays. Only the final
 * clause of a last key segment is active: it alone gets candidates and keeps an odd last key apart
 * as the incomplete tail.
 */
#include "core/engine/ConversionEngine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/engine/EdgeBuilder.h"
#include "core/engine/Lattice.h"
#include "core/scheme/Characters.h"
#include "platform/Text.h"

namespace brevanto {

// What computeClause hands back for one clause. The ranges in path count from the clause's own
// first key, and the two candidate members stay empty unless the clause is active.
struct ConversionEngine::ClauseComputation {
  std::vector<Syllable> syllables;
  std::string text;
  std::vector<WordSpan> path;
  std::int64_t hanziCount = 0;
  std::optional<std::string> tail;
  std::vector<Candidate> candidates;
  std::optional<Candidate> tailCandidate;
  std::string keyDisplay;
};

// context_ starts as an aliasing shared_ptr with an empty owner: it points at the static none()
// value, counts no references and deletes nothing.
ConversionEngine::ConversionEngine(std::shared_ptr<const LexiconStore> lexicon,
                                   const SchemeDefinition& scheme, WordAssociationModel association,
                                   LatticeConfig config, EnglishLexicon english)
    : decoder_(scheme),
      lexicon_(std::move(lexicon)),
      association_(std::move(association)),
      english_(std::move(english)),
      config_(std::make_shared<const LatticeConfig>(std::move(config))),
      context_(std::shared_ptr<const ConversionContext>(std::shared_ptr<const ConversionContext>(),
                                                        &ConversionContext::none())) {
  // Tests the member, because the parameter is null after the move in any case.
  if (!lexicon_) throw std::invalid_argument("ConversionEngine: no lexicon");
}

// Changes only the copy's context_ pointer, so the engine it is called on keeps its own context.
ConversionEngine ConversionEngine::withContext(ConversionContext context) const {
  ConversionEngine copy(*this);
  copy.context_ = std::make_shared<const ConversionContext>(std::move(context));
  return copy;
}

ConversionContext ConversionEngine::context(std::string_view before, std::string_view after) const {
  return ContextBuilder::build(before, after, *config_, association_);
}

std::vector<ContextBuilder::HanziRun> ConversionEngine::hanziRuns(Keys characters) {
  return ContextBuilder::hanziRuns(characters);
}

std::vector<ContextBuilder::SegmentedWord> ConversionEngine::segmentHanziRun(Keys run) const {
  return ContextBuilder::segmentHanziRun(run, association_);
}

// --- Path operations --------------------------------------------------------

std::vector<Syllable> ConversionEngine::syllables(Path path, Keys chars,
                                                  const ShuangpinDecoder& decoder) {
  std::vector<Syllable> out;
  const EdgeBuilder::KeyText text(chars);
  for (const SpanEdge& edge : path) {
    if (edge.source == CandidateSource::englishWord) continue;
    // Takes whole key pairs only: an edge over keys 0 to 5 gives 0-2 and 2-4 and leaves the fifth
    // key out.
    for (std::int64_t i = edge.start; i + 2 <= edge.end; i += 2) {
      const std::string_view code = text.text(i, i + 2);
      out.push_back(Syllable{std::string(code), decoder.decodeSyllable(code), true});
    }
  }
  return out;
}

std::string ConversionEngine::joinedText(Path path) {
  std::string out;
  const SpanEdge* previous = nullptr;
  for (const SpanEdge& edge : path) {
    if (edge.end - edge.start == 1) continue;
    // A space goes only between two adjacent English words, as in "good day"; an English word next
    // to any other word is joined directly.
    if (previous && previous->source == CandidateSource::englishWord &&
        edge.source == CandidateSource::englishWord) {
      out.push_back(' ');
    }
    out += edge.word;
    previous = &edge;
  }
  return out;
}

std::vector<WordSpan> ConversionEngine::spans(Path path) {
  std::vector<WordSpan> out;
  out.reserve(path.size());
  for (const SpanEdge& edge : path) {
    // English words leave no span, so the ranges can have gaps: words over keys 0-4 and 9-11
    // around an English word over 4-9 give just those two ranges.
    if (edge.source == CandidateSource::englishWord) continue;
    out.push_back(WordSpan{edge.word, edge.code, KeyRange(edge.start, edge.end)});
  }
  return out;
}

// Counts the characters of words, not keys; placeholders and English list words add nothing.
std::int64_t ConversionEngine::hanziCount(Path path) {
  std::int64_t count = 0;
  for (const SpanEdge& edge : path) {
    switch (edge.source) {
      case CandidateSource::base:
      case CandidateSource::userOverlay:
      case CandidateSource::english:
        count += static_cast<std::int64_t>(characters::count(edge.word));
        break;
      case CandidateSource::fallback:
      case CandidateSource::englishWord: break;
    }
  }
  return count;
}

// Puts an apostrophe between key pairs but keeps an English word whole: a word over four keys
// "niha" followed by the single key "o" shows as "ni'ha'o".
std::string ConversionEngine::keyDisplay(Path path, Keys chars) {
  std::string out;
  const EdgeBuilder::KeyText text(chars);
  const auto n = static_cast<std::int64_t>(chars.size());
  bool first = true;
  const auto piece = [&](std::int64_t from, std::int64_t to) {
    from = std::clamp<std::int64_t>(from, 0, n);
    // Uses the already clamped `from` as its lower limit, so the range stays ordered and within
    // the keys.
    to = std::clamp<std::int64_t>(to, from, n);
    if (!first) out.push_back('\'');
    out += text.text(from, to);
    first = false;
  };
  for (const SpanEdge& edge : path) {
    if (edge.source == CandidateSource::englishWord) {
      piece(edge.start, edge.end);
      continue;
    }
    for (std::int64_t i = edge.start; i < edge.end; i += 2) piece(i, std::min(i + 2, edge.end));
  }
  return out;
}

// --- Sentence conversion ----------------------------------------------------

ConversionEngine::ClauseComputation ConversionEngine::computeClause(
    std::string_view clauseKeys, bool active, const ConversionContext::History& history,
    const UserBoostOverlay& overlay, std::int64_t focus,
    std::vector<std::string_view>& chars) const {
  // The caller's buffer is reused for each clause and keeps this clause's keys after the return;
  // convert reads its size to advance the key offset.
  chars.clear();
  characters::split(clauseKeys, chars);
  const auto n = static_cast<std::int64_t>(chars.size());
  ClauseComputation clause;
  const EdgesByEnd edges = buildEdges(chars, overlay, config_->maxEdgesPerSpan);
  const std::vector<SpanEdge> path = Lattice::bestPath(n, edges, *config_, association_, history);

  std::vector<SpanEdge> words;
  words.reserve(path.size());
  // A one-key edge carries an odd key, not a word, so it is kept out of the text, syllables, spans
  // and count; if it ends the path it becomes the tail.
  for (const SpanEdge& edge : path) {
    if (edge.end - edge.start != 1) words.push_back(edge);
  }
  if (!path.empty() && path.back().end - path.back().start == 1) clause.tail = path.back().word;

  clause.syllables = syllables(words, chars, decoder_);
  clause.text = joinedText(words);
  clause.path = spans(words);
  clause.hanziCount = hanziCount(words);
  if (active) {
    clause.candidates = offeringEnglishOnTheFirstPage(candidates(focus, chars, overlay));
    if (clause.tail && !clause.tail->empty()) {
      clause.tailCandidate = tailCandidate(platform::firstGrapheme(*clause.tail), overlay);
    }
  }
  // Takes the full path rather than `words`, so that the odd key still appears in the display.
  clause.keyDisplay = keyDisplay(path, chars);
  return clause;
}

EngineResult ConversionEngine::convert(std::string_view keys, const UserBoostOverlay& overlay,
                                       std::int64_t focus) const {
  const CompositionSegment segment = CompositionSegment::keys(std::string(keys));
  return convert(std::span<const CompositionSegment>(&segment, 1), overlay, focus);
}

EngineResult ConversionEngine::convert(std::span<const CompositionSegment> segments,
                                       const UserBoostOverlay& overlay, std::int64_t focus) const {
  // An empty list is treated as one key segment without keys. The segment is static because the
  // span only points at it.
  static const CompositionSegment noKeys = CompositionSegment::keys("");
  if (segments.empty()) segments = std::span<const CompositionSegment>(&noKeys, 1);
  const LatticeConfig& config = *config_;

  EngineResult result;
  result.focus = focus;
  std::vector<std::string> displays;
  std::int64_t keyOffset = 0;
  std::vector<std::string_view> chars;

  for (std::size_t s = 0; s < segments.size(); ++s) {
    const CompositionSegment& segment = segments[s];
    const bool lastSegment = s + 1 == segments.size();
    // A literal passes through unconverted and does not advance keyOffset: after four keys and a
    // literal, the next key still has offset 4.
    if (segment.kind == CompositionSegment::Kind::literal) {
      ClauseConversion clause;
      clause.text = segment.text;
      clause.isLiteral = true;
      result.clauses.push_back(std::move(clause));
      displays.push_back(segment.text);
      continue;
    }
    const std::vector<ClauseSplit::Segment> parts =
        ClauseSplit::split(segment.text, config.clauseBoundary);
    for (std::size_t c = 0; c < parts.size(); ++c) {
      const ClauseSplit::Segment& part = parts[c];
      const bool finalClause = c + 1 == parts.size();
      // A run that is not the last leaves no empty clause behind its separator.
      if (!lastSegment && finalClause && part.keys.empty()) continue;
      const bool active = lastSegment && finalClause;
      // Only the first clause of the composition continues the text before the caret; a clause
      // after a separator or a literal starts afresh.
      const ConversionContext::History history =
          s == 0 && c == 0 ? context_->history() : ConversionContext::History::clauseStart();

      ClauseConversion clause;
      clause.keys = part.keys;
      clause.separator = part.separator;
      std::string display;
      if (!part.keys.empty()) {
        ClauseComputation computed =
            computeClause(part.keys, active, history, overlay, focus, chars);
        clause.syllables = std::move(computed.syllables);
        clause.hanziCount = computed.hanziCount;
        if (active) {
          clause.text = std::move(computed.text);
          clause.incompleteTail = computed.tail;
          result.focusCandidates = std::move(computed.candidates);
          result.tailCandidate = std::move(computed.tailCandidate);
        } else {
          // A closed clause keeps its odd key as typed.
          clause.text = std::move(computed.text);
          if (computed.tail) clause.text += *computed.tail;
        }
        // Shifts the spans by the keys of the earlier clauses: after a clause of four keys, a span
        // 0-2 becomes 4-6. The offset grows only after this loop, and separators are not counted
        // in it.
        for (WordSpan& span : computed.path) {
          span.range = KeyRange(span.range.lower + keyOffset, span.range.upper + keyOffset);
          result.bestPath.push_back(std::move(span));
        }
        keyOffset += static_cast<std::int64_t>(chars.size());
        result.syllables.insert(result.syllables.end(), clause.syllables.begin(),
                                clause.syllables.end());
        result.hanziCount += clause.hanziCount;
        display = std::move(computed.keyDisplay);
      }
      // Clauses and displays are appended in pairs, here and for literals, because the joining
      // loop reads both with one index.
      result.clauses.push_back(std::move(clause));
      displays.push_back(std::move(display));
    }
  }

  // Set while the display ends in keys or a literal, so an apostrophe appears only between two
  // non-empty displays without a separator: "ni" and "X" give "ni'X", but "ni", a comma and "ha"
  // give "ni,ha".
  bool joined = false;
  for (std::size_t i = 0; i < result.clauses.size(); ++i) {
    const ClauseConversion& clause = result.clauses[i];
    result.engineBest += clause.text;
    if (clause.separator) result.engineBest += *clause.separator;
    if (!displays[i].empty()) {
      if (joined) result.preeditDisplay.push_back('\'');
      result.preeditDisplay += displays[i];
      joined = true;
    }
    if (clause.separator) {
      result.preeditDisplay += *clause.separator;
      joined = false;
    }
  }
  // Empty when the composition ends in a literal, since no clause is active then.
  result.incompleteTail = result.clauses.back().incompleteTail;
  // The cursor stands at the end of the display and is counted in characters, not bytes.
  result.preeditCursor = static_cast<std::int64_t>(characters::count(result.preeditDisplay));
  result.syllableCount = static_cast<std::int64_t>(result.syllables.size());
  if (!result.engineBest.empty()) {
    // Only a text ending in a separator's bytes can end in a separator; the
    // last character decides (a mark after it would make another one).
    for (const std::string& separator : config.clauseBoundary) {
      if (!result.engineBest.ends_with(separator)) continue;
      const std::vector<std::string_view> clusters = platform::graphemeClusters(result.engineBest);
      // The last character is looked up among all separators, not just the one that matched, so
      // the first match by bytes settles the answer and the loop can stop.
      result.endsAtClauseBoundary = config.clauseBoundary.contains(clusters.back());
      break;
    }
  }
  return result;
}

}  // namespace brevanto
