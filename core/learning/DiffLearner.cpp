/*
 * Compares committed text with what the field finally held and turns small edits into learning
 * candidates. evaluate splits both texts into characters, diffs them into runs and, for longer
 * texts, measures how much was changed before looking at single runs. A deletion next to an
 * insertion goes to trySubstitution, an insertion between unchanged runs to tryNewWord. Both need
 * readings from the index that the encoder can turn into keys, and give up on the whole run when
 * one character has none.
 */
#include "core/learning/DiffLearner.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/learning/MyersDiff.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::DiffLearner {

namespace {

using Kind = MyersDiff::Operation::Kind;

std::string joined(const std::vector<MyersDiff::Character>& characters) {
  std::string out;
  for (const auto& character : characters) out += character;
  return out;
}

// Both runs must have the same length, as the characters are compared position by position;
// evaluate checks this before calling.
std::optional<CorrectionCandidate> trySubstitution(const MyersDiff::Operation& removed,
                                                   const MyersDiff::Operation& inserted,
                                                   const PinyinReadingIndex& index,
                                                   const ShuangpinDecoder& encoder) {
  CorrectionCandidate candidate;
  for (std::size_t p = 0; p < removed.size(); ++p) {
    const auto& wrongReadings = index.readings(removed.characters[p]);
    const auto& rightReadings = index.readings(inserted.characters[p]);
    std::optional<std::string> shared;
    std::optional<std::string> keys;
    // The right character's readings set the order: the first one that the wrong character shares
    // and the encoder can key is taken. A shared reading without keys is passed over, not fatal.
    for (const std::string& reading : rightReadings) {
      if (std::find(wrongReadings.begin(), wrongReadings.end(), reading) == wrongReadings.end()) continue;
      keys = encoder.encode(std::string_view(reading));
      if (keys) {
        shared = reading;
        break;
      }
    }
    // One position without a common reading means the edit is not a homophone correction, so no
    // part of it is kept.
    if (!shared) return std::nullopt;
    candidate.contextPinyin.push_back(*shared);
    candidate.keySeq += *keys;
  }
  candidate.wrong = joined(removed.characters);
  candidate.right = joined(inserted.characters);
  return candidate;
}

// The keys come from the first reading of each character that can be encoded, so a character with
// several readings gets a single key pair here.
std::optional<OOVCandidate> tryNewWord(const MyersDiff::Operation& inserted, const PinyinReadingIndex& index,
                                       const ShuangpinDecoder& encoder) {
  OOVCandidate candidate{{}, joined(inserted.characters)};
  // Inserted punctuation, digits or Latin letters end here, before readings are looked up.
  if (!PinyinReadingIndex::isAllHanzi(candidate.word)) return std::nullopt;
  for (const auto& character : inserted.characters) {
    std::optional<std::string> keys;
    for (const std::string& reading : index.readings(character)) {
      keys = encoder.encode(std::string_view(reading));
      if (keys) break;
    }
    if (!keys) return std::nullopt;
    candidate.keySeq += *keys;
  }
  return candidate;
}

std::size_t total(const std::vector<MyersDiff::Operation>& runs, Kind kind) {
  std::size_t sum = 0;
  for (const auto& run : runs) {
    if (run.kind == kind) sum += run.size();
  }
  return sum;
}

}  // namespace

std::string describe(const RejectReason& reason) {
  const auto withValue = [&](std::string name) {
    char buffer[64];
    // Gives the shortest digits that read back as the same value, such as 0.6, without a
    // terminating zero; result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, reason.value);
    return name + "(" + std::string(buffer, result.ptr) + ")";
  };
  switch (reason.kind) {
    case RejectReason::Kind::editRatio: return withValue("editRatio");
    case RejectReason::Kind::lengthDelta: return withValue("lengthDelta");
    case RejectReason::Kind::emptyBase: return "emptyBase";
    case RejectReason::Kind::emptyFinal: return "emptyFinal";
  }
  return {};
}

Outcome evaluate(std::string_view committedText, std::string_view finalFieldText, const PinyinReadingIndex& index,
                 const ShuangpinDecoder& encoder, const Config& config) {
  const auto committed = MyersDiff::characters(committedText);
  const auto finalCharacters = MyersDiff::characters(finalFieldText);
  // Returning on empty texts also keeps the divisions below from having a zero divisor.
  if (committed.empty()) return Outcome{{}, {}, RejectReason::emptyBase()};
  if (finalCharacters.empty()) return Outcome{{}, {}, RejectReason::emptyFinal()};

  const auto runs = MyersDiff::diff(committed, finalCharacters);
  const auto committedLength = static_cast<double>(committed.size());
  const auto finalLength = static_cast<double>(finalCharacters.size());
  // Short texts skip the gates because a plain fix is a large share of them: replacing both
  // characters of a two-character word is a ratio of 1.
  if (static_cast<std::int64_t>(committed.size()) > config.gateExemptionMaxChars) {
    // The larger total is used so that a replacement counts once: 6 of 10 characters replaced is 6
    // deleted and 6 inserted, a ratio of 0.6, which the default limit of 0.5 refuses.
    const auto edited = static_cast<double>(std::max(total(runs, Kind::insert), total(runs, Kind::delete_)));
    const double ratio = edited / std::max(committedLength, finalLength);
    if (ratio > config.editRatioLimit) return Outcome{{}, {}, RejectReason::editRatio(ratio)};
    // Measured against the committed length alone: growing from 10 to 17 characters passes the
    // first gate at 7/17, about 0.41, but is refused here at 0.7 with the default limits.
    const double delta = std::abs(finalLength - committedLength) / committedLength;
    if (delta > config.lengthDeltaLimit) return Outcome{{}, {}, RejectReason::lengthDelta(delta)};
  }

  Outcome outcome;
  std::size_t i = 0;
  while (i < runs.size()) {
    const auto& run = runs[i];
    if (run.kind == Kind::equal) {
      ++i;
      continue;
    }
    // A deletion and an insertion side by side, in either order, are one replacement.
    if (i + 1 < runs.size() && runs[i + 1].kind != Kind::equal && runs[i + 1].kind != run.kind) {
      const auto& removed = run.kind == Kind::delete_ ? run : runs[i + 1];
      const auto& inserted = run.kind == Kind::insert ? run : runs[i + 1];
      if (removed.size() == inserted.size() &&
          static_cast<std::int64_t>(removed.size()) <= config.substitutionMaxChars) {
        if (auto candidate = trySubstitution(removed, inserted, index, encoder)) {
          outcome.corrections.push_back(std::move(*candidate));
        }
      }
      // Both runs are used up even if they taught nothing, so half of a replacement is not looked
      // at again by itself.
      i += 2;
      continue;
    }
    // Unchanged text is needed on both sides, so text added at the very start or end teaches no
    // new word. A lone deletion falls through to the step below.
    if (run.kind == Kind::insert && i > 0 && i + 1 < runs.size() && runs[i - 1].kind == Kind::equal &&
        runs[i + 1].kind == Kind::equal && static_cast<std::int64_t>(run.size()) <= config.oovMaxChars) {
      if (auto candidate = tryNewWord(run, index, encoder)) outcome.oovCandidates.push_back(std::move(*candidate));
    }
    ++i;
  }
  return outcome;
}

}  // namespace brevanto::DiffLearner
