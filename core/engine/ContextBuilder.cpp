/*
 * Turns the text on both sides of the caret into a ConversionContext. build cuts each side to the
 * configured number of grapheme clusters, flags the Han ones and splits each Han run into as few
 * model words as possible. The last word before the caret becomes the history, and words on both
 * sides go into the cache with a weight that falls with distance from the caret. Characters travel
 * between the steps as string_views, and only joined words are owned strings.
 */
#include "core/engine/ContextBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/lexicon/PinyinReadingIndex.h"
#include "platform/Text.h"

namespace brevanto::ContextBuilder {
namespace {

// Bounds the inner loop of segmentPieces, so each end position costs at most 8 vocabulary lookups.
constexpr std::size_t kMaxWordCharacters = 8;
// Bounds the stretch segmented for the history word, however large contextBeforeChars is.
constexpr std::size_t kHistoryCharacters = 32;

// Whether the scalar starting at `at` is one across which a grapheme break is
// certain: ASCII or a CJK ideograph (neither extends, prepends nor joins).
// Sets *length to the bytes the scalar (or an ill-formed sequence) takes.
bool isPlainScalar(std::string_view text, std::size_t at, std::size_t* length) {
  const platform::Utf8Step step = platform::decodeUtf8At(text, at);
  *length = step.length;
  // An ill-formed sequence is not plain, so no cut is made beside it; *length is already set,
  // which lets the scan move past it.
  if (!step.valid) return false;
  const char32_t c = step.scalar;
  return c < 0x80 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

// The first offset at or after `from` where a character certainly begins
// whatever precedes `from`: between two plain scalars other than CR LF. None
// when the text has no such place.
std::optional<std::size_t> certainBoundary(std::string_view text, std::size_t from) {
  // A byte offset can land inside a multi-byte scalar, so continuation bytes are skipped before
  // decoding starts.
  std::size_t at = from;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  // The first scalar scanned has no known predecessor and is therefore not returned itself: in
  // "ab" from offset 0 the answer is 1.
  bool previousPlain = false;
  bool previousCR = false;
  while (at < text.size()) {
    std::size_t length = 1;
    const bool plain = isPlainScalar(text, at, &length);
    if (previousPlain && plain && !(previousCR && text[at] == '\n')) return at;
    previousPlain = plain;
    previousCR = text[at] == '\r';
    at += length;
  }
  return std::nullopt;
}

// The last `count` characters of `text`, splitting only a window at its end:
// the window starts at a certain boundary, so its characters are the text's.
std::vector<std::string_view> lastCharacters(std::string_view text, std::size_t count) {
  if (count == 0 || text.empty()) return {};
  if (count < text.size()) {
    // The window is measured in bytes and doubles until it yields enough characters. For count 32
    // it tries 144, 288, 576 and so on; once it would cover the text, the loop ends and the whole
    // text is split.
    for (std::size_t window = std::min(text.size(), count * 4 + 16); window < text.size();
         window *= 2) {
      const std::optional<std::size_t> cut = certainBoundary(text, text.size() - window);
      if (!cut) continue;
      std::vector<std::string_view> characters = platform::graphemeClusters(text.substr(*cut));
      // An exact count is enough here, because the window starts at a certain boundary and runs to
      // the real end of the text.
      if (characters.size() >= count) {
        characters.erase(characters.begin(), characters.end() - static_cast<std::ptrdiff_t>(count));
        return characters;
      }
    }
  }
  std::vector<std::string_view> characters = platform::graphemeClusters(text);
  if (characters.size() > count) {
    characters.erase(characters.begin(), characters.end() - static_cast<std::ptrdiff_t>(count));
  }
  return characters;
}

// The first `count` characters of `text`, splitting only a window at its
// start: every character before the window's last is complete.
std::vector<std::string_view> firstCharacters(std::string_view text, std::size_t count) {
  if (count == 0 || text.empty()) return {};
  if (count < text.size()) {
    for (std::size_t window = std::min(text.size(), count * 4 + 16); window < text.size();
         window *= 2) {
      // The cut moves forward to the end of a scalar, so the window holds no half-decoded
      // character.
      std::size_t cut = window;
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      std::vector<std::string_view> characters = platform::graphemeClusters(text.substr(0, cut));
      // One character more than asked is required, since the window's last one may continue beyond
      // the cut.
      if (characters.size() > count) {
        characters.resize(count);
        return characters;
      }
    }
  }
  std::vector<std::string_view> characters = platform::graphemeClusters(text);
  if (characters.size() > count) characters.resize(count);
  return characters;
}

// Zero and negative settings both become 0, which yields no characters; casting a negative value
// directly would give a huge count.
std::size_t characterLimit(std::int64_t configured) {
  return configured <= 0 ? 0 : static_cast<std::size_t>(configured);
}

// One step of a segmentation. The id is empty when a single character is not in the model's
// vocabulary.
struct Piece {
  std::size_t length = 0;  // in characters
  std::optional<std::uint32_t> id;
};

// Joins characters first ..< first + count into `out`.
void join(std::span<const std::string_view> characters, std::size_t first, std::size_t count,
          std::string& out) {
  out.clear();
  for (std::size_t i = first; i < first + count; ++i) out.append(characters[i]);
}

// Dynamic programming over end positions: cost[e] is the fewest pieces covering the first e
// characters, and ending[e] is the last of them. Longer pieces are tried first and only a strictly
// lower cost replaces one, so ties keep the longest last piece. If AB, CD and BCD are words, ABCD
// becomes A|BCD (2 pieces), and the later AB|CD, also 2, does not displace it.
std::vector<Piece> segmentPieces(std::span<const std::string_view> run,
                                 const WordAssociationModel& association) {
  const std::size_t n = run.size();
  if (n == 0) return {};
  constexpr std::size_t unreached = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> cost{0};  // cost[0] = 0, every later end unreached
  cost.resize(n + 1, unreached);
  std::vector<Piece> ending(n + 1);
  std::string text;
  for (std::size_t e = 1; e <= n; ++e) {
    for (std::size_t length = std::min(e, kMaxWordCharacters); length >= 1; --length) {
      const std::size_t s = e - length;
      // The cost test comes before the join and the lookup, so a piece that cannot improve cost[e]
      // needs no string work.
      if (cost[s] == unreached || !(cost[s] + 1 < cost[e])) continue;
      join(run, s, length, text);
      const std::optional<std::uint32_t> id = association.wordID(text);
      // Any single character will do; longer pieces must be words of the model.
      if (!id && length > 1) continue;
      cost[e] = cost[s] + 1;
      ending[e] = Piece{length, id};
    }
  }
  std::vector<Piece> pieces;
  // Since a single character is accepted at any position, each end has a piece of length 1 or
  // more, and the walk from n reaches 0. It collects the pieces last to first, hence the reverse.
  for (std::size_t e = n; e > 0; e -= ending[e].length) pieces.push_back(ending[e]);
  std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

struct FlaggedRun {
  std::size_t start = 0;
  std::size_t length = 0;
};

// Finds the maximal stretches of set flags: 0 1 1 0 1 gives {1, 2} and {4, 1}.
std::vector<FlaggedRun> runsOf(const std::vector<bool>& han) {
  std::vector<FlaggedRun> runs;
  std::size_t i = 0;
  while (i < han.size()) {
    if (!han[i]) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < han.size() && han[i]) ++i;
    runs.push_back({start, i - start});
  }
  return runs;
}

// The flags share their indexes with `characters`, so a run found in one can be used to slice the
// other.
std::vector<bool> hanFlags(std::span<const std::string_view> characters) {
  std::vector<bool> han(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i)
    han[i] = PinyinReadingIndex::isHanziCharacter(characters[i]);
  return han;
}

}  // namespace

// Copies the views but not the bytes behind them, so the text must outlive the runs returned.
std::vector<HanziRun> hanziRuns(std::span<const std::string_view> characters) {
  std::vector<HanziRun> runs;
  for (const FlaggedRun& run : runsOf(hanFlags(characters))) {
    HanziRun out;
    out.start = static_cast<std::int64_t>(run.start);
    out.characters.assign(characters.begin() + static_cast<std::ptrdiff_t>(run.start),
                          characters.begin() + static_cast<std::ptrdiff_t>(run.start + run.length));
    runs.push_back(std::move(out));
  }
  return runs;
}

// The pieces cover the run without gaps, so the returned words joined together give the run again.
std::vector<SegmentedWord> segmentHanziRun(std::span<const std::string_view> run,
                                           const WordAssociationModel& association) {
  std::vector<SegmentedWord> words;
  std::size_t at = 0;
  for (const Piece& piece : segmentPieces(run, association)) {
    SegmentedWord word;
    join(run, at, piece.length, word.word);
    word.id = piece.id;
    words.push_back(std::move(word));
    at += piece.length;
  }
  return words;
}

ConversionContext build(std::string_view before, std::string_view after,
                        const LatticeConfig& config, const WordAssociationModel& association) {
  if (association.wordCount() < 1) return ConversionContext::none();
  const std::vector<std::string_view> b =
      lastCharacters(before, characterLimit(config.contextBeforeChars));
  const std::vector<std::string_view> a =
      firstCharacters(after, characterLimit(config.contextAfterChars));
  const std::vector<bool> hanBefore = hanFlags(b);

  // Stays at clauseStart when there is no text before the caret or its last character is not Han.
  ConversionContext::History history = ConversionContext::History::clauseStart();
  std::optional<std::string> historyWord;
  if (!b.empty() && hanBefore.back()) {
    std::size_t runStart = b.size() - 1;
    // With 50 Han characters before the caret, runStart goes from 49 down to 18, leaving a tail of
    // 32.
    while (runStart > 0 && b.size() - runStart < kHistoryCharacters && hanBefore[runStart - 1])
      --runStart;
    const std::span<const std::string_view> tail(b.data() + runStart, b.size() - runStart);
    const std::vector<Piece> pieces = segmentPieces(tail, association);
    if (!pieces.empty()) {
      const Piece& last = pieces.back();
      std::string word;
      join(tail, tail.size() - last.length, last.length, word);
      historyWord = std::move(word);
      // The word's text is kept even when the model has no id for it; the history is then unknown
      // rather than clauseStart.
      history = last.id ? ConversionContext::History::word(*last.id)
                        : ConversionContext::History::unknown();
    }
  }

  StringMap<double> cache;
  double cacheMass = 0.0;
  const double lambda = config.cacheWeight;
  // The weight switches only the cache; with 0 or less the history is still returned, with an
  // empty cache and mass 0.
  if (lambda > 0.0) {
    const double decay = config.cacheDecayChars;
    const std::int64_t minimumLength = config.cacheMinWordLength;
    std::string word;
    // distance(p, n): characters between the word at p of n characters and the caret.
    const auto collect = [&](const std::vector<std::string_view>& characters,
                             const std::vector<bool>& han, auto distance) {
      for (const FlaggedRun& run : runsOf(han)) {
        const std::span<const std::string_view> text(characters.data() + run.start, run.length);
        // p counts from the start of the whole window, for the distance, and at from the start of
        // the run, for the join; both advance by each piece.
        std::size_t p = run.start;
        std::size_t at = 0;
        for (const Piece& piece : segmentPieces(text, association)) {
          // With a decay of 10, distance 0 weighs 1 and distance 10 about 0.37. A decay of 0 or
          // less gives each word weight 1.
          const double weight = decay > 0.0 ? std::exp(-distance(p, piece.length) / decay) : 1.0;
          // Words too short for the cache still add to the mass. With a minimum length of 2, a
          // two-character word of weight 1.0 and a single character of 0.5 give a mass of 1.5 but
          // a cached weight of 1.0.
          cacheMass += weight;
          if (static_cast<std::int64_t>(piece.length) >= minimumLength) {
            join(text, at, piece.length, word);
            const auto found = cache.find(std::string_view(word));
            if (found == cache.end()) {
              cache.emplace(word, weight);
            } else {
              // Repeats add up: occurrences weighing 1.0 and 0.5 leave one entry of 1.5.
              found->second += weight;
            }
          }
          p += piece.length;
          at += piece.length;
        }
      }
    };
    const double beforeCount = static_cast<double>(b.size());
    // Measured from the word's end to the caret: with 10 characters before it, a two-character
    // word at 8 has distance 0 and one at 3 has distance 5.
    collect(b, hanBefore, [beforeCount](std::size_t p, std::size_t n) {
      return beforeCount - static_cast<double>(p + n);
    });
    collect(a, hanFlags(a), [](std::size_t p, std::size_t) { return static_cast<double>(p); });
    // Weights can underflow to 0 when the decay is tiny, leaving entries without any mass; the
    // cache is emptied so that entries come only with a positive mass.
    if (!(cacheMass > 0.0)) cache.clear();
  }
  return ConversionContext(history, std::move(historyWord), std::move(cache), cacheMass);
}

}  // namespace brevanto::ContextBuilder
