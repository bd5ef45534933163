/*
 * Turns clause conversions into an ordered list of parts, either changeable clauses or fixed text,
 * and derives whole-sentence candidates from it. The constructor first builds the parts, asking
 * the engine for readings and lining each reading in force up with its keys, and then builds the
 * candidates, which read the finished parts. The reading methods walk the same list in order, so
 * joined parts give the sentence in its original sequence. A clause keeps its reading and its tail
 * apart, and the tail is added when text is put together. swaps_ records, at the same position as
 * each candidate, which clause was changed.
 */
#include "core/llm/CompositionPlan.h"

#include <algorithm>
#include <limits>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/CharacterText.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

bool isAsciiCharacter(std::string_view c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass as
  // ASCII.
  return std::all_of(c.begin(), c.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string dropLast(std::string_view text, std::size_t n) {
  const std::size_t total = chartext::count(text);
  // The comparison keeps the unsigned subtraction from wrapping; dropping more characters than
  // there are gives an empty string.
  return std::string(chartext::prefix(text, total > n ? total - n : 0));
}

// Each syllable as its pinyin, or as its code when it spells none.
std::string spelled(const ShuangpinDecoder& decoder, std::string_view codes) {
  std::string out;
  for (const Syllable& syllable : decoder.decode(codes).syllables) {
    if (!out.empty()) out += ' ';
    out += syllable.pinyin ? *syllable.pinyin : syllable.code;
  }
  return out;
}

void joinSpaced(std::string& out, std::string_view piece) {
  // Skipping empty pieces keeps double and trailing spaces out of the result.
  if (piece.empty()) return;
  if (!out.empty()) out += ' ';
  out += piece;
}

}  // namespace

// --- CompositionClause ---

std::string CompositionClause::text(std::string_view reading) const {
  return std::string(reading) + tail;
}

double CompositionClause::score(std::string_view reading) const {
  for (const NBestCandidate& candidate : readings) {
    if (chartext::equivalent(candidate.text, reading)) return candidate.score;
  }
  // Reached when no listed reading matches, which is the case currentScore is stored for.
  if (currentScore && chartext::equivalent(reading, currentReading)) return *currentScore;
  if (readings.empty()) return 0.0;
  double lowest = std::numeric_limits<double>::infinity();
  for (const NBestCandidate& candidate : readings) lowest = std::min(lowest, candidate.score);
  return lowest;
}

// Walks the reading while p marks the next unused key. A Hanzi takes two keys, an ASCII letter
// takes one that must match it regardless of case, and other ASCII characters take none. For
// example, one Hanzi followed by "a1" needs three keys and gives a Hanzi run and the fixed run
// "a1".
std::optional<std::vector<CompositionClause::WriteSegment>> CompositionClause::writeSegments()
    const {
  const auto keys = chartext::characters(rawPinyin);
  std::vector<WriteSegment> segments;
  std::optional<WriteSegment> hanziRun;
  std::optional<WriteSegment> fixedRun;
  std::size_t p = 0;
  for (std::string_view c : chartext::characters(currentReading)) {
    if (!PinyinReadingIndex::isHanziCharacter(c)) {
      if (!isAsciiCharacter(c)) return std::nullopt;
      // Opening one kind of run first closes the other, so at most one is open at a time and the
      // segments stay in reading order.
      if (hanziRun) segments.push_back(*std::exchange(hanziRun, std::nullopt));
      if (!fixedRun) fixedRun = WriteSegment::fixed({});
      fixedRun->text += c;
      if (c.size() == 1 && platform::isAsciiLetter(static_cast<unsigned char>(c[0]))) {
        if (p >= keys.size() || keys[p].size() != 1 || asciiLower(keys[p][0]) != asciiLower(c[0])) {
          return std::nullopt;
        }
        ++p;
      }
      continue;
    }
    if (fixedRun) segments.push_back(*std::exchange(fixedRun, std::nullopt));
    // A Hanzi needs two unused keys; a single leftover key means the reading does not fit.
    if (p + 1 >= keys.size()) return std::nullopt;
    if (!hanziRun) hanziRun = WriteSegment::hanzi({}, {});
    hanziRun->text += c;
    hanziRun->codes += keys[p];
    hanziRun->codes += keys[p + 1];
    p += 2;
  }
  if (hanziRun) segments.push_back(*hanziRun);
  if (fixedRun) segments.push_back(*fixedRun);
  // Leftover keys mean the reading covers just part of the input, so no segmentation is given.
  if (p != keys.size()) return std::nullopt;
  return segments;
}

// --- Building ---

CompositionPlan::CompositionPlan(const std::vector<ClauseConversion>& conversions,
                                 const Readings& overrides, const CorrectionEngine& engine,
                                 const UserBoostOverlay& overlay, const Limit& limit) {
  for (std::size_t i = 0; i < conversions.size(); ++i) {
    const ClauseConversion& conversion = conversions[i];
    const auto index = static_cast<std::int64_t>(i);
    const auto overrideIt = overrides.find(index);
    // An override replaces the displayed text even when the conversion ends up as fixed text.
    const std::string& shown = overrideIt != overrides.end() ? overrideIt->second : conversion.text;
    const bool first = i == 0;
    const auto syllables = static_cast<std::int64_t>(conversion.syllables.size());

    std::vector<NBestCandidate> readings;
    bool readable = !conversion.isLiteral && !conversion.keys.empty();
    if (readable) {
      readings = engine.nbest(conversion.keys, overlay, limit(syllables), first);
      std::string_view rest;
      // The best reading must open the converted text, because whatever follows it becomes the
      // tail. If it does not, or there are no readings, the clause turns into fixed text.
      readable = !readings.empty() && chartext::startsWith(conversion.text, readings.front().text, rest);
      if (!readable) parts_.push_back(CompositionPart::fixed(shown));
    } else if (!conversion.text.empty()) {
      parts_.push_back(CompositionPart::fixed(shown));
    }

    if (readable) {
      CompositionClause clause;
      clause.index = index;
      std::string_view tail;
      chartext::startsWith(conversion.text, readings.front().text, tail);
      clause.tail = std::string(tail);
      clause.currentReading = shown;
      std::string_view withoutTail;
      // The shown text may already end with the tail. It is cut here because text() appends the
      // tail again, which would otherwise double it.
      if (!clause.tail.empty() && chartext::endsWith(shown, clause.tail, withoutTail)) {
        clause.currentReading = std::string(withoutTail);
      }
      // The keys of the tail are removed so that rawPinyin covers the reading alone: five keys
      // with an incomplete tail of one character leave four.
      const std::size_t dropped = conversion.incompleteTail
                                      ? chartext::count(*conversion.incompleteTail)
                                      : chartext::count(clause.tail);
      clause.rawPinyin = dropLast(conversion.keys, dropped);
      const bool listed = std::any_of(readings.begin(), readings.end(), [&](const NBestCandidate& r) {
        return chartext::equivalent(r.text, clause.currentReading);
      });
      // A reading in force that is missing from the list, such as an override, gets its own path
      // score. The call needs currentReading and rawPinyin, so both are set before it.
      if (!listed) {
        clause.currentScore =
            engine.pathScore(clause.currentReading, clause.rawPinyin, overlay, first);
      }
      // Moved after the last use of the local list; the checks above still read it.
      clause.readings = std::move(readings);
      clause.syllableCount = syllables;
      // With segments, Hanzi runs are spelled as syllables and fixed runs are kept as typed.
      // Without them, all the keys are decoded together, so embedded letters may be read as
      // syllables.
      if (auto segments = clause.writeSegments()) {
        for (const auto& segment : *segments) {
          if (segment.kind == CompositionClause::WriteSegment::Kind::fixed) {
            joinSpaced(clause.pinyin, segment.text);
          } else {
            joinSpaced(clause.pinyin, spelled(engine.decoder(), segment.codes));
          }
        }
      } else {
        clause.pinyin = spelled(engine.decoder(), clause.rawPinyin);
      }
      parts_.push_back(CompositionPart::clause(std::move(clause)));
    }
    if (conversion.separator) parts_.push_back(CompositionPart::fixed(*conversion.separator));
  }

  // The base candidate, then the alternatives interleaved by rank.
  NBestCandidate base;
  // These lists point into parts_, so parts_ must not grow from here on.
  std::vector<std::vector<const NBestCandidate*>> alternatives;
  std::vector<const CompositionClause*> clauseList;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) {
      base.text += part.fixedText();
      continue;
    }
    const CompositionClause& clause = part.asClause();
    base.text += clause.text(clause.currentReading);
    base.score += clause.score(clause.currentReading);
    clauseList.push_back(&clause);
    auto& list = alternatives.emplace_back();
    for (const NBestCandidate& reading : clause.readings) {
      if (!chartext::equivalent(reading.text, clause.currentReading)) list.push_back(&reading);
    }
  }
  candidates_.push_back(base);
  // The base swaps nothing. Each push to candidates_ needs a matching push to swaps_, since both
  // are read with the same index.
  swaps_.push_back(std::nullopt);
  std::size_t deepest = 0;
  for (const auto& list : alternatives) deepest = std::max(deepest, list.size());
  // Takes one alternative from each clause before going a rank deeper: with a1 and a2 for the
  // first clause and b1 for the second, the order is base, a1, b1, a2.
  for (std::size_t rank = 0; rank < deepest; ++rank) {
    for (std::size_t c = 0; c < clauseList.size(); ++c) {
      if (rank >= alternatives[c].size()) continue;
      const CompositionClause& clause = *clauseList[c];
      const NBestCandidate& alternative = *alternatives[c][rank];
      NBestCandidate candidate;
      candidate.text = text({{clause.index, alternative.text}});
      // Replaces one clause's share of the total: with a base of -10 that includes -4 for this
      // clause, an alternative at -5 scores -11.
      candidate.score = alternative.score + base.score - clause.score(clause.currentReading);
      candidates_.push_back(std::move(candidate));
      swaps_.push_back(Swap{clause.index, alternative.text});
    }
  }
}

// --- Reading the plan ---

std::vector<CompositionClause> CompositionPlan::clauses() const {
  std::vector<CompositionClause> out;
  for (const CompositionPart& part : parts_) {
    if (part.isClause()) out.push_back(part.asClause());
  }
  return out;
}

// The pointer refers to an element of parts_ and is null when no clause has that index; a fixed
// part leaves a gap in the indices.
const CompositionClause* CompositionPlan::findClause(std::int64_t index) const {
  for (const CompositionPart& part : parts_) {
    if (part.isClause() && part.asClause().index == index) return &part.asClause();
  }
  return nullptr;
}

std::int64_t CompositionPlan::syllableCount() const {
  std::int64_t total = 0;
  for (const CompositionPart& part : parts_) {
    if (part.isClause()) total += part.asClause().syllableCount;
  }
  return total;
}

std::string CompositionPlan::pinyin() const {
  std::string out;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) {
      joinSpaced(out, part.fixedText());
      continue;
    }
    const CompositionClause& clause = part.asClause();
    std::string piece = clause.pinyin;
    // The tail is joined as a separate word, as fixed text is, so it does not run into the last
    // syllable.
    joinSpaced(piece, clause.tail);
    joinSpaced(out, piece);
  }
  return out;
}

std::string CompositionPlan::rawPinyin() const {
  std::string out;
  for (const CompositionPart& part : parts_) {
    if (part.isClause()) {
      out += part.asClause().rawPinyin;
      // The keys of the tail were dropped from the clause, so its displayed form stands in for
      // them here.
      out += part.asClause().tail;
    } else {
      out += part.fixedText();
    }
  }
  return out;
}

CompositionPlan::Readings CompositionPlan::currentReadings() const {
  Readings out;
  for (const CompositionPart& part : parts_) {
    if (part.isClause()) out[part.asClause().index] = part.asClause().currentReading;
  }
  return out;
}

std::string CompositionPlan::text(const Readings& readings) const {
  std::string out;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) {
      out += part.fixedText();
      continue;
    }
    const CompositionClause& clause = part.asClause();
    auto it = readings.find(clause.index);
    // Expects readings without their tail. Results of clauseTexts already include it and would get
    // it twice if passed in.
    out += clause.text(it != readings.end() ? it->second : clause.currentReading);
  }
  return out;
}

CompositionPlan::Readings CompositionPlan::clauseTexts(std::size_t n) const {
  // at() throws std::out_of_range when n is not a candidate's index.
  const std::optional<Swap>& swap = swaps_.at(n);
  Readings out;
  for (const CompositionPart& part : parts_) {
    if (!part.isClause()) continue;
    const CompositionClause& clause = part.asClause();
    const bool swapped = swap && swap->clause == clause.index;
    out[clause.index] = clause.text(swapped ? swap->reading : clause.currentReading);
  }
  return out;
}

// Gives the position in the clause's full readings list, not the rank among the alternatives: if
// reading 0 is in force, the first alternative gives 1. The base candidate gives nothing.
std::optional<std::int64_t> CompositionPlan::readingIndex(std::size_t n) const {
  const std::optional<Swap>& swap = swaps_.at(n);
  if (!swap) return std::nullopt;
  const CompositionClause* clause = findClause(swap->clause);
  if (clause == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < clause->readings.size(); ++i) {
    if (chartext::equivalent(clause->readings[i].text, swap->reading)) {
      return static_cast<std::int64_t>(i);
    }
  }
  return std::nullopt;
}

CompositionPlan::ClauseRanking CompositionPlan::clauseRanking(const CompositionClause& clause,
                                                              const Readings& readings) const {
  ClauseRanking ranking;
  auto inForceIt = readings.find(clause.index);
  const std::string& inForce = inForceIt != readings.end() ? inForceIt->second : clause.currentReading;
  ranking.candidates = clause.readings;
  auto found = std::find_if(ranking.candidates.begin(), ranking.candidates.end(),
                            [&](const NBestCandidate& r) { return chartext::equivalent(r.text, inForce); });
  if (found != ranking.candidates.end()) {
    // Moves the reading in force to the front and keeps the others in order: a, b, c with b in
    // force becomes b, a, c.
    std::rotate(ranking.candidates.begin(), found, found + 1);
  } else {
    // An unlisted reading is added instead, so the list then has one entry more than the clause's
    // readings.
    ranking.candidates.insert(ranking.candidates.begin(),
                              NBestCandidate{inForce, clause.score(inForce), {}});
  }
  bool seen = false;
  for (const CompositionPart& part : parts_) {
    // The side is chosen before seen changes. The clause's own reading goes to neither side, and
    // its tail opens the text after it.
    std::string& side = seen ? ranking.after : ranking.before;
    if (!part.isClause()) {
      side += part.fixedText();
      continue;
    }
    const CompositionClause& other = part.asClause();
    if (other.index == clause.index) {
      seen = true;
      ranking.after += other.tail;
      continue;
    }
    auto it = readings.find(other.index);
    side += other.text(it != readings.end() ? it->second : other.currentReading);
  }
  return ranking;
}

}  // namespace brevanto
