#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

class PinyinReadingIndex;
class ShuangpinDecoder;

// What the user's own edit of committed text teaches: homophone corrections
// (a few characters replaced by others that read the same) and new words (a
// short Hanzi run inserted between unchanged text). Edits that rewrote too
// much are refused. Pure: no state, writes nothing.
namespace DiffLearner {

struct Config {
  double editRatioLimit = 0.5;        // largest share of edited characters
  double lengthDeltaLimit = 0.6;      // largest relative change of length
  std::int64_t gateExemptionMaxChars = 4;  // shorter committed texts skip both gates
  std::int64_t substitutionMaxChars = 4;
  std::int64_t oovMaxChars = 6;
};

struct CorrectionCandidate {
  std::string keySeq;  // two keys per character, of the shared readings
  std::string wrong;
  std::string right;
  std::vector<std::string> contextPinyin;  // one toneless syllable per character

  friend bool operator==(const CorrectionCandidate&, const CorrectionCandidate&) = default;
};

struct OOVCandidate {
  std::string keySeq;
  std::string word;

  friend bool operator==(const OOVCandidate&, const OOVCandidate&) = default;
};

struct RejectReason {
  enum class Kind { editRatio, lengthDelta, emptyBase, emptyFinal };

  Kind kind = Kind::emptyBase;
  double value = 0;  // the measured ratio or change; 0 for the empty cases

  static RejectReason editRatio(double ratio) { return {Kind::editRatio, ratio}; }
  static RejectReason lengthDelta(double delta) { return {Kind::lengthDelta, delta}; }
  static RejectReason emptyBase() { return {Kind::emptyBase, 0}; }
  static RejectReason emptyFinal() { return {Kind::emptyFinal, 0}; }

  friend bool operator==(const RejectReason&, const RejectReason&) = default;
};

// "editRatio(0.6)", "lengthDelta(0.75)", "emptyBase", "emptyFinal".
std::string describe(const RejectReason& reason);

struct Outcome {
  std::vector<CorrectionCandidate> corrections;
  std::vector<OOVCandidate> oovCandidates;
  std::optional<RejectReason> rejected;  // then both lists are empty

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome evaluate(std::string_view committedText, std::string_view finalFieldText,
                 const PinyinReadingIndex& index, const ShuangpinDecoder& encoder,
                 const Config& config = {});

}  // namespace DiffLearner

}  // namespace brevanto
