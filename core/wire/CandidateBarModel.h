#pragma once

// What the candidate window shows for one composition, and the one authority
// for what each numbered slot picks. Up to three sentence rows (the
// recommended sentence, a polished rewrite, a completion) come first, then
// one page of word candidates; the digit that picks a slot is one less than
// its number, so the recommended sentence is labelled 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/CandidateTypes.h"

namespace brevanto {

// The recommended-sentence row.
class Slot1State {
 public:
  enum class Kind {
    computing,      // a correction is in flight; the row shows the provisional sentence
    landed,         // the model's corrected sentence is the recommendation
    settledAgreed,  // the model agreed with the engine's sentence
    unavailable,    // no model correction takes part in this composition
  };

  static Slot1State computing(std::string provisional) {
    return {Kind::computing, std::move(provisional)};
  }
  static Slot1State landed(std::string corrected) { return {Kind::landed, std::move(corrected)}; }
  static Slot1State settledAgreed() { return {Kind::settledAgreed, {}}; }
  static Slot1State unavailable() { return {Kind::unavailable, {}}; }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The provisional text of `computing`, the corrected text of `landed`;
  // empty for the other cases.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const Slot1State&, const Slot1State&) = default;

 private:
  Slot1State(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The polish row. `disabled`: the feature is off for this composition (no
// row); `declined`: the model gave nothing usable.
class PolishRowState {
 public:
  enum class Kind { landed, disabled, computing, declined };

  static PolishRowState landed(std::string polished) { return {Kind::landed, std::move(polished)}; }
  static PolishRowState disabled() { return {Kind::disabled, {}}; }
  static PolishRowState computing() { return {Kind::computing, {}}; }
  static PolishRowState declined() { return {Kind::declined, {}}; }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The polished text of `landed`; empty otherwise.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const PolishRowState&, const PolishRowState&) = default;

 private:
  PolishRowState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The completion row, with the same cases as the polish row.
class CompletionRowState {
 public:
  enum class Kind { landed, disabled, computing, declined };

  static CompletionRowState landed(std::string completion) {
    return {Kind::landed, std::move(completion)};
  }
  static CompletionRowState disabled() { return {Kind::disabled, {}}; }
  static CompletionRowState computing() { return {Kind::computing, {}}; }
  static CompletionRowState declined() { return {Kind::declined, {}}; }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The completion text of `landed`; empty otherwise.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const CompletionRowState&, const CompletionRowState&) = default;

 private:
  CompletionRowState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The mode the language badge shows.
enum class InputLanguageMode { chinese, english };

class CandidateBarModel {
 public:
  // What a slot picks.
  struct SlotTarget {
    enum class Kind { word, recommended, engineBest, polished, completed };
    Kind kind = Kind::recommended;
    std::int64_t index = 0;  // into `words`; meaningful for Kind::word only

    static SlotTarget word(std::int64_t index) { return {Kind::word, index}; }
    static SlotTarget recommended() { return {Kind::recommended, 0}; }
    static SlotTarget engineBest() { return {Kind::engineBest, 0}; }
    static SlotTarget polished() { return {Kind::polished, 0}; }
    static SlotTarget completed() { return {Kind::completed, 0}; }

    friend bool operator==(const SlotTarget& a, const SlotTarget& b) {
      return a.kind == b.kind && (a.kind != Kind::word || a.index == b.index);
    }
  };

  static constexpr std::int64_t wordsPerPage = 6;

  // `page` starts at 0; the three row flags are fixed here: a row exists
  // exactly when its state is not `unavailable` (`disabled`) now.
  CandidateBarModel(Slot1State slot1, std::string engineBest, std::vector<Candidate> words,
                    std::int64_t highlighted = 0,
                    PolishRowState polish = PolishRowState::disabled(),
                    CompletionRowState completion = CompletionRowState::disabled(),
                    std::string tail = {});

  // Digit d picks slot d + 1.
  static std::int64_t slot(std::int64_t digit) { return digit + 1; }
  // The label drawn beside slot n: the decimal text of n − 1.
  static std::string displayLabel(std::int64_t slot);

  // Word pages, at least one.
  std::int64_t pageCount() const;
  // The words of the current page; empty when `page` is out of range.
  std::span<const Candidate> visibleWords() const;
  // `recommended`, then `polished` and `completed` when engaged; never
  // `engineBest`.
  std::vector<SlotTarget> sentenceRows() const;
  // The slot of the i-th word on the page.
  std::int64_t slotNumber(std::int64_t visibleWordIndex) const;
  // What slot n (1 ... 9) picks; absent for other slots and for positions
  // past the page's words.
  std::optional<SlotTarget> target(std::int64_t slot) const;
  // The text slot n commits; absent when it picks nothing or an empty text.
  std::optional<std::string> commitText(std::int64_t slot) const;

  // The corrected text once landed, otherwise `engineBest`.
  const std::string& recommendedCommitText() const;
  std::optional<std::string> polishedCommitText() const;
  // The base sentence (corrected once landed, else `engineBest`) directly
  // followed by the completion.
  std::optional<std::string> completedCommitText() const;

  const std::string& tail() const noexcept { return tail_; }
  bool smartSlotEngaged() const noexcept { return smartSlotEngaged_; }
  bool polishSlotEngaged() const noexcept { return polishSlotEngaged_; }
  bool completionSlotEngaged() const noexcept { return completionSlotEngaged_; }

  friend bool operator==(const CandidateBarModel&, const CandidateBarModel&) = default;

  // The session updates these in place as model answers arrive and pages
  // turn; the rows that exist stay as built.
  Slot1State slot1;
  std::string engineBest;  // the engine's best sentence for the whole composition
  PolishRowState polish;
  CompletionRowState completion;
  std::vector<Candidate> words;  // over all pages
  std::int64_t highlighted = 0;  // as the session numbers entries
  std::int64_t page = 0;         // the current page of `words`, from 0

 private:
  std::string tail_;  // the word for a trailing single key; empty when none
  bool smartSlotEngaged_ = false;
  bool polishSlotEngaged_ = false;
  bool completionSlotEngaged_ = false;
};

}  // namespace brevanto
