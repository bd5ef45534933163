#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/engine/ContextBuilder.h"
#include "core/engine/ConversionContext.h"
#include "core/engine/EngineResult.h"
#include "core/engine/LatticeConfig.h"
#include "core/engine/SpanEdge.h"
#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/overlay/UserBoostOverlay.h"
#include "core/scheme/SchemeDefinition.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto {

// The conversion engine: keys to sentences, word candidates, sentence
// alternatives and path scores.
//
// An immutable value. Every part is shared (the lexicon store by reference,
// the rest through their own shared storage or a shared_ptr here), so a copy
// costs a few reference counts; all operations are const, take no lock of
// their own and may run on several threads at once.
//
// Keys are characters (grapheme clusters). A key that is not an ASCII
// character spells nothing: its byte in `asciiBytes` is 0, which no English
// word contains, and the lexicon spans and placeholders that cover it carry
// it as typed. So such a key is converted as an unknown syllable piece
// instead of being rejected.
class ConversionEngine {
 public:
  using Keys = std::span<const std::string_view>;
  using Path = std::span<const SpanEdge>;

  // `lexicon` must not be null.
  ConversionEngine(std::shared_ptr<const LexiconStore> lexicon, const SchemeDefinition& scheme,
                   WordAssociationModel association, LatticeConfig config, EnglishLexicon english);

  // A copy whose conversion context is replaced; nothing else changes.
  ConversionEngine withContext(ConversionContext context) const;

  // The context of the text around the caret, with this engine's
  // configuration and association model.
  ConversionContext context(std::string_view before, std::string_view after) const;
  static std::vector<ContextBuilder::HanziRun> hanziRuns(Keys characters);
  std::vector<ContextBuilder::SegmentedWord> segmentHanziRun(Keys run) const;

  const SchemeDefinition& scheme() const noexcept { return decoder_.scheme(); }
  const ShuangpinDecoder& decoder() const noexcept { return decoder_; }
  const LexiconStore& lexicon() const noexcept { return *lexicon_; }
  const std::shared_ptr<const LexiconStore>& sharedLexicon() const noexcept { return lexicon_; }
  const WordAssociationModel& association() const noexcept { return association_; }
  const EnglishLexicon& english() const noexcept { return english_; }
  const LatticeConfig& config() const noexcept { return *config_; }
  const ConversionContext& conversionContext() const noexcept { return *context_; }

  // --- Sentence conversion ---

  EngineResult convert(std::span<const CompositionSegment> segments,
                       const UserBoostOverlay& overlay, std::int64_t focus) const;
  // A composition of one key run.
  EngineResult convert(std::string_view keys, const UserBoostOverlay& overlay,
                       std::int64_t focus) const;

  // --- Operations over a path of one clause ---

  // One complete syllable per key pair of every non-English edge.
  static std::vector<Syllable> syllables(Path path, Keys chars, const ShuangpinDecoder& decoder);
  // The words without one-key edges; adjacent English words get one space.
  static std::string joinedText(Path path);
  // One span per non-English edge, ranges within the clause.
  static std::vector<WordSpan> spans(Path path);
  // Characters of lexicon, overlay and English-token words.
  static std::int64_t hanziCount(Path path);
  // The clause's keys cut along the path, joined with apostrophes.
  static std::string keyDisplay(Path path, Keys chars);

  // --- Lattice edges ---

  // Each key's ASCII value; CR LF counts as LF, any other non-ASCII key as 0.
  static std::vector<std::uint8_t> asciiBytes(Keys keys);
  // English words beginning at `start`, shortest first.
  std::vector<SpanEdge> englishEdges(std::int64_t start, std::span<const std::uint8_t> bytes,
                                     const UserBoostOverlay& overlay) const;
  // Every edge of a clause, grouped by end offset; `keys` must not be empty.
  EdgesByEnd buildEdges(Keys keys, const UserBoostOverlay& overlay, std::int64_t spanCap) const;

  // --- Word candidates ---

  // Every word starting at `at` in the clause's keys, best first.
  std::vector<Candidate> candidates(std::int64_t at, Keys keys,
                                    const UserBoostOverlay& overlay) const;
  std::vector<Candidate> candidates(std::int64_t at, std::string_view keys,
                                    const UserBoostOverlay& overlay) const;
  // Moves the first two-letter English word from beyond the first page of six
  // into its last slot.
  static std::vector<Candidate> offeringEnglishOnTheFirstPage(std::vector<Candidate> candidates);
  // The best single character whose code starts with the odd key `forKey`.
  std::optional<Candidate> tailCandidate(std::string_view forKey,
                                         const UserBoostOverlay& overlay) const;

  // --- Alternatives and scores ---

  // Up to `limit` different sentences for the last keyed clause of `keys`.
  std::vector<NBestCandidate> nbest(std::string_view keys, const UserBoostOverlay& overlay,
                                    std::int64_t limit, bool continuesContext) const;
  // The best lattice score of `text` typed as `codes` (two keys a character),
  // or nothing when the lexicon and overlay cannot spell it so.
  std::optional<double> pathScore(std::string_view text, std::string_view codes,
                                  const UserBoostOverlay& overlay, bool continuesContext) const;
  // The characters a two-key code can stand for, best first.
  std::vector<std::string> singleCharacterReadings(std::string_view code,
                                                   const UserBoostOverlay& overlay) const;

 private:
  struct ClauseComputation;

  ClauseComputation computeClause(std::string_view clauseKeys, bool active,
                                  const ConversionContext::History& history,
                                  const UserBoostOverlay& overlay, std::int64_t focus,
                                  std::vector<std::string_view>& chars) const;
  bool englishEdgesOn(const UserBoostOverlay& overlay) const noexcept;
  SpanEdge placeholderEdge(std::int64_t start, std::string_view key) const;

  ShuangpinDecoder decoder_;
  std::shared_ptr<const LexiconStore> lexicon_;
  WordAssociationModel association_;
  EnglishLexicon english_;
  std::shared_ptr<const LatticeConfig> config_;
  std::shared_ptr<const ConversionContext> context_;
};

}  // namespace brevanto
